// The server's own schedule: the 5-minute reload, the 2-minute
// announcement and weather step, the 1-minute status file and the
// spaceship event. tick() decides when each is due; these do the work.
#include <string>
#include <utility>

#include "settings/auth_settings.h"
#include "accounts/whitelist.h"
#include "world/message_list.h"
#include "net/frame.h"
#include "core/korvak_server.h"
#include "protocol/text_constants.h"
#include "settings/server_config.h"

namespace {

// After a spaceship event the next one comes this long later, plus a
// random part below kSpaceshipJitter.
constexpr std::uint64_t kSpaceshipBaseDelay = 43200000;  // 12 hours
constexpr std::uint64_t kSpaceshipJitter = 86400000;     // up to 24 more hours

// The weather targets the periodic step picks from: 0..22.
constexpr int kWeatherTargets = 23;

// rand() gives only 15 bits, far fewer than the milliseconds of a day;
// two draws make 30 bits, enough to reach every value below `range`.
std::uint64_t randomBelow(platform::CrtRandom& random, std::uint64_t range) {
    std::uint64_t high = static_cast<std::uint64_t>(random.next());
    std::uint64_t low = static_cast<std::uint64_t>(random.next());
    return ((high << 15) | low) % range;
}

}  // namespace

void KorvakServer::reloadConfig(platform::Console& out) {
    const std::string letters = config.nameChars, folded = config.nameCharsTo;
    config.load(files, dir);
    // Names are filed under their translation: new letters file them anew.
    if (config.nameChars != letters || config.nameCharsTo != folded) indexClientNames();
    out.write("cfg reloaded: version " + std::to_string(config.minClientVersion) + "\n");
}

void KorvakServer::reloadMessages(platform::Console& out) { messageList.load(files, dir, out); }

bool KorvakServer::reloadWhitelist(platform::Console& out) {
    // A whitelist that is being edited or was moved away keeps the old one.
    static const AuthSettings kNoAuth;
    Whitelist fresh(whitelist.fileName);
    if (!fresh.load(files, dir, config, config.auth ? *config.auth : kNoAuth, out)) return false;
    whitelist = std::move(fresh);
    // An entry written by hand since the start gets in; the rest are
    // accounts already.
    importWhitelist(out);
    return true;
}

void KorvakServer::runReloadJob() {
    flushChatLog();
    reloadMessages(console);
    reloadConfig(console);
    lastReloadTime = clock.nowMs();
    // The reload may have taken a while; nobody is timed out for it.
    for (auto& c : clients)
        if (c->loggedIn) c->lastActivity = lastReloadTime;
}

void KorvakServer::runAnnounceJob() {
    const std::string line = colour::plain + messageList.randomLine(random);
    if (world.weather == world.targetWeather) world.targetWeather = random.next() % kWeatherTargets;
    // A target equal to the weather still moves it up by one; the next step
    // brings it back.
    if (world.weather > world.targetWeather)
        world.weather -= 1;
    else
        world.weather += 1;
    for (auto& c : clients) {
        if (!c->loggedIn) {
            sendTextLine(*c, line, 0);
            continue;
        }
        // Ten thousand sends in one pass would hold every timer for a fifth
        // of a second; the two frames go with each player's next key reminder.
        OutputWithNext held(*c);
        sendTextLine(*c, line, 0);
        sendWeather(*c, world.weather);
    }
    world.lastAnnounceTime = clock.nowMs();
}

void KorvakServer::runStatusJob() {
    kept.expire();
    keepStaffFile();
    loginLocks.prune(clock.nowMs());
    if (const std::uint64_t refused = loginLocks.takeRefusedSinceLast()) {
        console.write("Login locks refused " + std::to_string(refused) +
                      " password logins in the last minute\n");
    }
    // Replaced whole: a monitoring script must never read it half written.
    files.replaceUnflushed(filePath("status"), std::to_string(clients.size()));
    // A crash loses at most this job's period of kills and medals.
    kept.saveChanged();
    // Counts as run even when the file could not be written.
    lastStatusTime = clock.nowMs();
}

void KorvakServer::runSpaceshipEvent() {
    worldEvent("spaceship");
    world.nextSpaceshipTime = clock.nowMs() + kSpaceshipBaseDelay + randomBelow(random, kSpaceshipJitter);
}
