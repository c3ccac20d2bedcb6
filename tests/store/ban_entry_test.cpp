#include "store/ban_entry.h"

#include <gtest/gtest.h>

#include "settings/server_config.h"

namespace {

TEST(BanKeys, AnAddressIsItsSignedDecimalAndNoNameTranslationTouchesIt) {
    struct Case {
        std::uint32_t address;  // network order
        const char* key;
    };
    const Case cases[] = {
        {0x0100007F, "16777343"},     // 127.0.0.1
        {0xC800000A, "-939524086"},   // 10.0.0.200: the top bit makes it negative
        {0x00000000, "0"},
        {0xFFFFFFFF, "-1"},
        {0x80000000, "-2147483648"},
    };
    // A translation that would change digits and the minus sign of a key
    // if it were let at them.
    ServerConfig config;
    config.nameChars = "B-1";
    config.nameCharsTo = "bx7";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(store::banKeyForAddress(k.address), k.key);
        EXPECT_TRUE(store::isAddressKey(k.key));
        EXPECT_EQ(store::banKeyKind(k.key), store::BanKeyKind::address);
        EXPECT_EQ(store::banKeyOf(config, k.key), k.key);
    }
    for (const char* name : {"", "-", "Bob", "12a", "1-2", "--1", " 12", "1.2.3.4"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store::isAddressKey(name));
        EXPECT_EQ(store::banKeyKind(name), store::BanKeyKind::name);
        EXPECT_EQ(store::banKeyOf(config, name), config.translate(name));
    }
    EXPECT_EQ(store::banKeyForName(config, "Bob"), "bob");
    // Ranges and mutes: a range in its one form, untouched by translation;
    // a mute by the translated name.
    EXPECT_EQ(store::banKeyKind("10.20.0.0/16"), store::BanKeyKind::range);
    EXPECT_EQ(store::banKeyOf(config, "10.20.0.0/16"), "10.20.0.0/16");
    EXPECT_EQ(store::banKeyOf(config, "010.020.0.0/16"), "10.20.0.0/16");
    EXPECT_EQ(store::banKeyKind("mute bob"), store::BanKeyKind::mute);
    EXPECT_EQ(store::muteKeyForName(config, "Bob"), "mute bob");
    EXPECT_EQ(store::banKeyOf(config, "mute Bob"), "mute bob");
    EXPECT_EQ(store::banKeyKind("mutebob"), store::BanKeyKind::name);
    EXPECT_EQ(store::banKeyKind("10.20.1.0/16"), store::BanKeyKind::name);  // no range: host bits
    EXPECT_EQ(store::banKeyOf(config, "1-2"), "7x2");
}

}  // namespace
