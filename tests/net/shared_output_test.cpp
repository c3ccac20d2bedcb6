// A connection's stream of its own bytes and shared pieces: gathered for a
// send, dropped from the front after a partial one, counted whole.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/frame.h"
#include "net/shared_output.h"
#include "support/test_server.h"

using support::Bytes;

namespace {

SharedBytes piece(std::size_t n, std::uint8_t first) {
    auto b = std::make_shared<std::vector<std::uint8_t>>(n);
    for (std::size_t i = 0; i < n; ++i) (*b)[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

void append(BufferedSocket& s, Bytes& expected, const Bytes& own) {
    s.outBuffer.insert(s.outBuffer.end(), own.begin(), own.end());
    expected.insert(expected.end(), own.begin(), own.end());
}

void append(BufferedSocket& s, Bytes& expected, const SharedBytes& p) {
    queueShared(s, p);
    expected.insert(expected.end(), p->begin(), p->end());
}

// Own bytes, a piece, own bytes, two pieces back to back, own bytes: every
// kind of boundary a send can stop at.
Bytes fill(BufferedSocket& s) {
    Bytes expected;
    append(s, expected, Bytes{1, 2, 3});
    append(s, expected, piece(5, 10));
    append(s, expected, Bytes{4});
    append(s, expected, piece(4, 20));
    append(s, expected, piece(6, 30));
    append(s, expected, Bytes{5, 6});
    return expected;
}

// Sends `chunk` bytes at a time the way the transfer step does: gather from
// the front (past `skip` bytes already taken in this loop), then drop.
Bytes drain(BufferedSocket& s, std::size_t chunk, std::size_t skipFirst) {
    Bytes got;
    platform::SendPiece pieces[platform::kMaxSendPieces];
    std::size_t skip = skipFirst;
    while (queuedBytes(s) > skip) {
        std::size_t n = gatherOutput(s, skip, pieces, platform::kMaxSendPieces, chunk);
        std::size_t taken = 0;
        for (std::size_t i = 0; i < n; ++i) {
            got.insert(got.end(), pieces[i].data, pieces[i].data + pieces[i].size);
            taken += pieces[i].size;
        }
        EXPECT_EQ(taken, std::min(chunk, queuedBytes(s) - skip));
        skip += taken;
        // Drop what was "sent" now and then, as a pass ending would.
        if (skip % 3 == 0) {
            dropSentOutput(s, skip);
            skip = 0;
        }
    }
    dropSentOutput(s, skip);
    return got;
}

TEST(SharedOutput, PartialSendsAcrossPieceBoundariesGiveTheStreamInOrder) {
    for (std::size_t chunk : {1u, 2u, 3u, 4u, 7u, 11u, 100u}) {
        SCOPED_TRACE(chunk);
        BufferedSocket s;
        const Bytes expected = fill(s);
        EXPECT_EQ(queuedBytes(s), expected.size());
        EXPECT_EQ(drain(s, chunk, 0), expected);
        EXPECT_FALSE(hasOutput(s));
        EXPECT_TRUE(s.sharedOut.pieces.empty());
    }
}

TEST(SharedOutput, FewerPiecesThanTheStreamHasSendItsFrontFirst) {
    BufferedSocket s;
    const Bytes expected = fill(s);
    platform::SendPiece pieces[2];
    ASSERT_EQ(gatherOutput(s, 0, pieces, 2, 1000), 2u);
    Bytes got;
    for (const auto& p : pieces) got.insert(got.end(), p.data, p.data + p.size);
    EXPECT_EQ(got, Bytes(expected.begin(), expected.begin() + 8));
}

TEST(SharedOutput, FlattenedStreamIsTheSameBytesInOutBufferAlone) {
    BufferedSocket s;
    const Bytes expected = fill(s);
    dropSentOutput(s, 5);  // into the first piece
    flattenOutput(s);
    EXPECT_EQ(s.outBuffer, Bytes(expected.begin() + 5, expected.end()));
    EXPECT_TRUE(s.sharedOut.pieces.empty());
    EXPECT_EQ(queuedBytes(s), expected.size() - 5);
}

TEST(SharedOutput, APieceLivesUntilItsLastHolderHasSentOrDroppedIt) {
    std::weak_ptr<const std::vector<std::uint8_t>> watch;
    BufferedSocket a, b;
    {
        SharedBytes p = piece(8, 0);
        watch = p;
        queueShared(a, p);
        queueShared(b, p);
    }
    dropSentOutput(a, 7);
    EXPECT_FALSE(watch.expired());
    dropSentOutput(a, 1);
    EXPECT_TRUE(a.sharedOut.pieces.empty());
    EXPECT_FALSE(watch.expired());  // b still holds it
    clearOutput(b);
    EXPECT_TRUE(watch.expired());
}

TEST(SharedOutput, SharedBytesCountTowardsEachHoldersQueueAndTheTotal) {
    std::uint64_t total = 0;
    BufferedSocket a, b;
    a.outputAccount.total = &total;
    b.outputAccount.total = &total;
    SharedBytes p = piece(1000, 0);
    PacketWriter head;
    head.writeByte(2);
    queueFrame(a, head.bytes(), 1, p);
    queueFrame(b, head.bytes(), 1, p);
    EXPECT_EQ(queuedBytes(a), 2u + 1 + 1000);
    EXPECT_EQ(total, 2 * (2u + 1 + 1000));
    dropSentOutput(a, 500);
    countOutput(a);
    EXPECT_EQ(total, 2 * (2u + 1 + 1000) - 500);
    clearOutput(b);
    countOutput(b);
    EXPECT_EQ(total, 2u + 1 + 1000 - 500);
}

TEST(SharedOutput, FrameOfHeadAndSharedTailIsTheFrameOfBothCopied) {
    SharedBytes tail = piece(300, 7);
    PacketWriter whole;
    whole.writeByte(2);
    whole.writeInt(42);
    whole.writeBytes(tail->data(), tail->size());
    BufferedSocket copied, shared;
    queueFrame(copied, whole);
    queueFrame(shared, whole.bytes(), 5, tail);
    flattenOutput(shared);
    EXPECT_EQ(shared.outBuffer, copied.outBuffer);
    // A closing client takes neither.
    BufferedSocket closing;
    closing.closing = true;
    queueFrame(closing, whole.bytes(), 5, tail);
    EXPECT_FALSE(hasOutput(closing));
}

}  // namespace
