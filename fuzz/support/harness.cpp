/*
 * Gives fuzz targets a repeatable world: a private scratch folder, a fixed set of server files in
 * it, and random bytes that come from a counter. writeInstallation has to run before a LoadedFiles
 * is built, because the constructor reads those files and does not create them. Between inputs,
 * resetSecureRandom restarts the byte sequence and removeServerOutput deletes what the server
 * wrote, while the installation stays for the whole process.
 */
#include "support/harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fuzzsupport {
namespace {

std::uint64_t randomCounter = 0;

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

void resetSecureRandom() { randomCounter = 0; }

const std::array<std::uint8_t, 20> kAuthKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76,
                                               0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED,
                                               0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B};

const std::string& scratchFolder() {
    // Runs once per process. mkdtemp replaces the X's in place, and the added slash lets callers
    // append a file name directly.
    static const std::string folder = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/korvak-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern + "/";
    }();
    return folder;
}

// Replaces a file of the same name. Size 0 makes an empty file without touching data.
std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::string path = scratchFolder() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

void writeInstallation() {
    static bool written = false;
    if (written) return;
    written = true;
    const std::string& d = scratchFolder();
    writeFile(d + "config.cfg",
              "100 1A2B Admin,Root "
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
              "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789_ "
              "darn,heck ****\n");
    std::string key;
    static const char* hex = "0123456789abcdef";
    // High half first, giving two digits per byte and 40 for the key.
    for (auto b : kAuthKey) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    writeFile(d + "auth.cfg", "authKey=" + key + "\nhashPrefix=fuzz-prefix-23-chars-ab\n"
                              "hashSuffix=fuzz-suffix-of-26-chars-xy\n");
    writeFile(d + "whitelist.txt", "Admin\nsecret\nBob\npw\n");
    std::string lang = "[0]\n";
    // Entries run from 1=T1 to 58=T58; the second section uses H, so a text shows which section it
    // came from.
    for (int i = 1; i <= 58; ++i) lang += std::to_string(i) + "=T" + std::to_string(i) + "\n";
    lang += "[14]\n";
    for (int i = 1; i <= 58; ++i) lang += std::to_string(i) + "=H" + std::to_string(i) + "\n";
    writeFile(d + "lang.ini", lang);
    writeFile(d + "medals.cfg", "SP\nSpace medal\nK1\nKiller I\nK2\nKiller II\nTM\nClan medal\n");
    writeFile(d + "msglist.txt", "Hello\nWelcome\n");
}

LoadedFiles::LoadedFiles(platform::Console& console)
    : config(scratchFolder() + "config.cfg"),
      whitelist(scratchFolder() + "whitelist.txt"),
      messages(scratchFolder() + "msglist.txt") {
    // The whitelist is loaded with both config and auth, so those two come first.
    config.load();
    loadAuthSettings(scratchFolder() + "auth.cfg", auth, console);
    config.useAuthSettings(&auth);
    whitelist.load(config, auth, console);
    messages.load(console);
}

void removeServerOutput() {
    std::remove((scratchFolder() + "chat.log").c_str());
    std::remove((scratchFolder() + "status").c_str());
}

}  // namespace fuzzsupport

namespace platform {

// Repeatable bytes in place of the OS source (see resetSecureRandom).
bool secureRandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = static_cast<std::uint8_t>((fuzzsupport::randomCounter++ * 151 + 7) & 0xFF);
    return true;
}

}  // namespace platform
