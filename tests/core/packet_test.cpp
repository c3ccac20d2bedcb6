/*
 * Pins down the byte format in three layers: reading values from a payload, writing them, and
 * cutting a stream into frames with a two-byte length in front. The readers' behaviour past the
 * end matters as much as the normal case, since handlers read first and check the end afterwards.
 * The frame tests work on a BufferedSocket's buffers alone, without a connection.
 */
#include <gtest/gtest.h>

#include "net/frame.h"
#include "net/packet_reader.h"
#include "net/packet_writer.h"
#include "support/test_server.h"

using support::Bytes;

namespace {

// Takes only the bytes up to pos, as the capacity can be larger: five bytes written sit in a
// capacity of eight.
Bytes written(const PacketWriter& w) { return Bytes(w.bytes(), w.bytes() + w.pos); }

PacketReader readerOf(const Bytes& b) { return PacketReader(b.data(), b.size()); }

}  // namespace

// A read past the end gives 0 but still moves the position, here from 5 to 9, so the overrun stays
// visible afterwards.
TEST(PacketReader, IntAfterTypeThenPastTheEnd) {
    PacketReader r = readerOf({0x02, 0x0A, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.readByte(), 2);
    EXPECT_EQ(r.readInt(), 10);
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(r.readInt(), 0);
    EXPECT_EQ(r.pos, 9);
    EXPECT_EQ(r.size, 5);
}

TEST(PacketReader, IntIsNeverAssembledFromAPartialTail) {
    PacketReader r = readerOf({0x01, 0x02, 0x03});
    EXPECT_EQ(r.readInt(), 0);
    EXPECT_EQ(r.pos, 4);
}

// Unlike an int, a string that does not fit consumes just its length byte, so the next read
// returns 0x41.
TEST(PacketReader, StringLongerThanWhatRemains) {
    PacketReader r = readerOf({0x03, 0x05, 0x41, 0x42});
    EXPECT_EQ(r.readByte(), 3);
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(r.pos, 2);
    EXPECT_EQ(r.readByte(), 0x41);
}

TEST(PacketReader, StringWithoutLengthByte) {
    PacketReader r = readerOf({0x01});
    r.readByte();
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(r.pos, 2);
    // The position is 2 and the size 1: having gone past the end does not count as being at it.
    EXPECT_FALSE(r.atEnd());
}

TEST(PacketReader, StringAndNegativeInt) {
    PacketReader r = readerOf({0x02, 'h', 'i', 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_EQ(r.readInt(), -1);
    EXPECT_TRUE(r.atEnd());
}

TEST(PacketWriter, StringIsCutTo255Bytes) {
    PacketWriter w;
    std::string s(300, 'x');
    w.writeString(s);
    Bytes b = written(w);
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[255], 'x');
}

TEST(PacketWriter, IntsAreLittleEndian) {
    PacketWriter w;
    w.writeInt(-1);
    w.writeInt(0x5053);
    EXPECT_EQ(written(w), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x53, 0x50, 0x00, 0x00}));
}

TEST(PacketWriter, CapacityDoublesFromOne) {
    PacketWriter w;
    EXPECT_EQ(w.capacity, 0);
    w.writeByte(1);
    // The int needs five bytes in all, so the capacity goes from 1 through 2 and 4 to 8.
    EXPECT_EQ(w.capacity, 1);
    w.writeInt(2);
    EXPECT_EQ(w.capacity, 8);
    EXPECT_EQ(written(w), (Bytes{1, 2, 0, 0, 0}));
}

TEST(Frames, IncompleteFrameWaitsForTheRest) {
    BufferedSocket c;
    // The header announces five bytes and two are there; nothing is handed out until all seven
    // bytes of the frame have come.
    c.inBuffer = {0x05, 0x00, 0x01, 0x02};
    PacketReader r;
    EXPECT_FALSE(nextFrame(c, r));
    c.inBuffer.insert(c.inBuffer.end(), {0x03, 0x04, 0x05});
    ASSERT_TRUE(nextFrame(c, r));
    EXPECT_EQ(r.data, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(nextFrame(c, r));
    compactInput(c);
    EXPECT_TRUE(c.inBuffer.empty());
}

TEST(Frames, TwoFramesInOneBuffer) {
    BufferedSocket c;
    c.inBuffer = {0x01, 0x00, 0x07, 0x02, 0x00, 0x03, 0x04};
    PacketReader r;
    ASSERT_TRUE(nextFrame(c, r));
    EXPECT_EQ(r.data, (Bytes{7}));
    ASSERT_TRUE(nextFrame(c, r));
    EXPECT_EQ(r.data, (Bytes{3, 4}));
    // The reader is used again, so its position must start from zero for the second frame.
    EXPECT_EQ(r.pos, 0);
    EXPECT_EQ(r.size, 2);
    EXPECT_FALSE(nextFrame(c, r));
}

TEST(Frames, ZeroLengthHeaderBlocksTheStreamForGood) {
    BufferedSocket c;
    // A valid frame follows the zero length but is never reached, whatever else arrives, because
    // the header is not skipped.
    c.inBuffer = {0x00, 0x00, 0x01, 0x00, 0x07};
    PacketReader r;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(nextFrame(c, r));
        compactInput(c);
        c.inBuffer.push_back(0x01);
    }
    EXPECT_EQ(c.inBuffer[0], 0);
    EXPECT_EQ(c.inBuffer[1], 0);
}

TEST(Frames, LargestPayloadIsAccepted) {
    BufferedSocket c;
    // 65535 is the largest value that two length bytes can hold.
    c.inBuffer = support::frame(Bytes(65535, 0xAB));
    PacketReader r;
    ASSERT_TRUE(nextFrame(c, r));
    EXPECT_EQ(r.size, 65535);
}

TEST(Frames, QueueFrameAppendsLengthAndPayload) {
    BufferedSocket c;
    PacketWriter w;
    w.writeByte(9);
    w.writeByte(8);
    w.writeByte(7);
    queueFrame(c, w);
    EXPECT_EQ(c.outBuffer, (Bytes{3, 0, 9, 8, 7}));
    // Once the connection is closing, the same call adds nothing and the size stays at five.
    c.closing = true;
    queueFrame(c, w);
    EXPECT_EQ(c.outBuffer.size(), 5u);
}

TEST(Frames, QueueFrameRefusesPayloadsTooLongForTheLengthField) {
    BufferedSocket c;
    PacketWriter w;
    // Each write adds 256 bytes with its length byte, so the loop ends at 65536, one more than the
    // field can express.
    std::string chunk(255, 'a');
    while (w.pos <= 65535) w.writeString(chunk);
    queueFrame(c, w);
    EXPECT_TRUE(c.outBuffer.empty());
}
