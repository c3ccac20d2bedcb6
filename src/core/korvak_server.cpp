// Construction of the server, the order of one tick, its stop, and a new
// connection's identity.
#include "core/korvak_server.h"

#include "accounts/whitelist.h"
#include "net/udp_socket.h"
#include "settings/server_config.h"
#include "store/ban_entry.h"

KorvakServer::KorvakServer(const ServerSetup& setup)
    : BufferedServer(setup.port, !setup.takeOver),
      config(setup.config),
      whitelist(setup.whitelist),
      messageList(setup.messages),
      clock(setup.clock),
      console(eventConsole),
      dir(setup.dir),
      settings(setup.settings),
      files(setup.files ? *setup.files : platform::systemFiles()),
      kept(kept::Setup{console, clock, files, events, settings, dir,
                       [this](const std::string& name) { return config.translate(name); },
                       [this](const std::string& key) { return store::banKeyOf(config, key); }}),
      consoleLines(events, eventConsole, setup.console) {
    // The console's listener (consoleLines) is attached above, the first
    // subscriber here, before anything is written: the chat log.
    events.subscribe([this](const events::Event& event) { logEvent(event); });
    outputLimits.slowReaderBytes = static_cast<std::size_t>(settings.slowReaderBytes);
    outputLimits.slowReaderMs = settings.slowReaderSeconds * 1000;
    outputLimits.totalBytes = settings.outputBoundMiB * 1024 * 1024;
    sendBufferBytes = static_cast<std::size_t>(settings.sendBufferKiB * 1024);
    followWorkFrom(setup.followWorkFrom);
    loginLocks.configure({settings.loginFailureLimit, settings.loginFailureSeconds * 1000,
                          settings.loginLockSeconds * 1000});
    if (listenSocket == platform::kInvalidSocket && !setup.takeOver) {
        // Without this line an operator whose port is taken sees only the
        // banner and a server that accepts nobody.
        console.write("Cannot listen on TCP port " + std::to_string(setup.port) + ": " +
                      platform::socketErrorText(listenError) + "\n");
    }
    languages.load(files, filePath("lang.ini"), console);
    // The UDP socket shares the listener's port (the one actually bound
    // when the request was 0).
    std::uint16_t udpWanted = listenPort ? listenPort : setup.port;
    if (!setup.takeOver) udpSocket = openUdpAssociationSocket(udpWanted, console);
    loadMedals(filePath("medals.cfg"));
    kept.load(setup.databasePassword, setup.takeOver, whitelist.fileName);
    openStaff(setup.databasePassword);
    startedAt = clock.nowMs();
    world.nextSpaceshipTime = startedAt + kFirstSpaceshipDelay;
}

KorvakServer::~KorvakServer() { platform::closeSocket(udpSocket); }

void KorvakServer::stopCleanly() {
    flushChatLog();
    finishStaff();
    kept.finish();
}

void KorvakServer::tick() {
    const std::uint64_t passStart = clock.nowMs();
    passStartMs = passStart;
    associateUdp();
    if (lastReloadTime == 0 || clock.nowMs() - lastReloadTime > kReloadPeriod) runReloadJob();
    // Before the logins of this pass: a ban made elsewhere holds for them.
    if (sharesAccounts()) {
        // In the first pass rather than at construction: a live upgrade's
        // accounts and queue have arrived by now.
        if (!whitelistImported) importWhitelist(console);
        kept.pollDatabase();
    }
    poll(clock.nowMs());
    reportRefusals();
    if (world.lastAnnounceTime == 0 || clock.nowMs() - world.lastAnnounceTime > kAnnouncePeriod)
        runAnnounceJob();
    if (lastStatusTime == 0 || clock.nowMs() - lastStatusTime > kStatusPeriod) runStatusJob();
    if (clock.nowMs() > world.nextSpaceshipTime) runSpaceshipEvent();
    kept.pollWrites();
    if (staff.on) pollStaff();
    notePass(passStart, clock.nowMs());
}

void KorvakServer::onAccept(Client& client) {
    client.loggedIn = false;
    client.registered = false;
    client.authOk = false;
    nextClientId += 1;
    client.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(nextClientId));
    // The chain start and the UDP key come from the secure source: rand()
    // is predictable, and anyone who can count connections could guess
    // another client's key.
    std::uint8_t secret[22] = {};
    if (!platform::secureRandomBytes(secret, sizeof secret)) {
        for (auto& b : secret) b = static_cast<std::uint8_t>(random.next());
    }
    for (int i = 0; i < 20; ++i) client.authChain[static_cast<std::size_t>(i)] = secret[i];
    client.lastActivity = clock.nowMs();
    client.connectedAt = client.lastActivity;
    client.lastStateSent = 0;
    client.lastKeySent = 0;
    client.udpAssociated = false;
    client.kills = 0;
    client.udpAddress = client.peerAddress;
    client.chatClock = 0;
    client.language = 0;
    client.key = (secret[20] | secret[21] << 8) & 0x7FFF;
    indexClientId(client);
    indexClientName(client);
    admitAddress(client);
    bookTurns(client);
    listCache.joined(client);
}

void KorvakServer::onAdopt(Client& client) {
    indexClientId(client);
    indexClientName(client);
    bookAdoptedTurns(client);
    listCache.joined(client);
}
