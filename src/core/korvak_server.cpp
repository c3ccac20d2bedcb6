// Construction of the server, the order of one tick, and a new
// connection's identity.
#include "core/korvak_server.h"

#include "core/udp_socket.h"

KorvakServer::KorvakServer(const ServerSetup& setup)
    : TBufferedServer(setup.port, !setup.takeOver),
      config(setup.config),
      whitelist(setup.whitelist),
      messageList(setup.messages),
      clock(setup.clock),
      console(eventConsole),
      dir(setup.dir),
      settings(setup.settings),
      files(setup.files ? *setup.files : platform::systemFiles()) {
    // The first subscribers, before anything is written: the console and
    // the chat log.
    events.subscribe(events::consoleWriter(setup.console));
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
    stores = openStores(settings, dir, files, console);
    // The kept files' flushes run on the files layer's disk thread.
    if (stores.records || stores.bans) files.prepareBackground();
    loadKeptLists();
    // After the files: they are the shared store's local copy, and what it
    // imports into a database that has not seen this server.
    if (!settings.database.empty())
        sharedStore = store::openSharedStore(store::SharedStoreSetup{
            settings.database, setup.databasePassword, settings.serverName, console, bans, players,
            [this](const std::vector<store::StoreChange>& changes) {
                applyKeptChanges(changes, store::ChangeOrigin::database);
            },
            &accounts,
            [this](std::int64_t writer, std::uint64_t lastSeq) {
                return journalWriter(writer, lastSeq);
            }});
    loadAccountCache();
    // A live upgrade hands over the old process's queue itself.
    if (sharedStore && journalledAny_ && !setup.takeOver)
        sharedStore->takeOver(std::move(journalled_));
    journalled_ = {};
    startedAt = clock.nowMs();
    nextSpaceshipTime = startedAt + kFirstSpaceshipDelay;
}

KorvakServer::~KorvakServer() { platform::closeSocket(udpSocket); }

void KorvakServer::tick() {
    const std::uint64_t passStart = clock.nowMs();
    passStartMs = passStart;
    associateUdp();
    if (lastReloadTime == 0 || clock.nowMs() - lastReloadTime > kReloadPeriod) runReloadJob();
    // Before the logins of this pass: a ban made elsewhere holds for them.
    if (sharedStore) {
        // In the first pass rather than at construction: a live upgrade's
        // accounts and queue have arrived by now.
        if (!whitelistImported) importWhitelist(console);
        sharedStore->poll(clock.nowMs());
    }
    poll(clock.nowMs());
    reportRefusals();
    if (lastAnnounceTime == 0 || clock.nowMs() - lastAnnounceTime > kAnnouncePeriod)
        runAnnounceJob();
    if (lastStatusTime == 0 || clock.nowMs() - lastStatusTime > kStatusPeriod) runStatusJob();
    if (clock.nowMs() > nextSpaceshipTime) runSpaceshipEvent();
    if (bansKept.writing) checkBanWrite(false);
    if (recordsKept.writing) checkRecordWrite(false);
    if (accountsKept.unsaved || accountsKept.writing) keepAccountCache(false);
    pollJournals();
    notePass(passStart, clock.nowMs());
}

void KorvakServer::onAccept(TKorvakContext& client) {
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

void KorvakServer::onAdopt(TKorvakContext& client) {
    indexClientId(client);
    indexClientName(client);
    bookAdoptedTurns(client);
    listCache.joined(client);
}
