// This server's own changes to the shared bans, records and accounts, kept
// in the order they were made until the database has taken them. Bounded: during
// a long outage the oldest changes stay and newer ones are refused (and
// counted), so memory cannot grow without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "store/account.h"
#include "store/player_record.h"
#include "store/ban_entry.h"

namespace store {

// One change to the kept bans, records or accounts: made here, read from
// the database or carried over by a live upgrade. The server's own changes
// are queued for the database in this form too.
struct StoreChange {
    // Record: a whole record as the database (or an upgrade) has it; never
    // made by this server, so never written to the database.
    // SetAccount makes or replaces an account; AddAccount makes it only
    // where the name has none (whitelist.txt's import: an account that
    // exists keeps its hash; the database also refuses a name that had one
    // once, so an account removed stays removed).
    enum class Kind : std::uint8_t {
        Ban, Unban, Kills, Medal, Record, SetAccount, AddAccount, RemoveAccount
    };
    Kind kind = Kind::Kills;
    std::string key;        // translated player name (or ban key)
    BanEntry ban;           // Ban: the ban; Unban: ban.by, who lifted it
    std::int64_t value = 0; // Kills: how many (0 = the record was made); Medal: the code
    PlayerRecord record;    // Record only
    Account account;        // SetAccount and AddAccount
    std::uint64_t seq = 0;  // this server's change number, from 1, set by push
    bool touchesBans() const { return kind == Kind::Ban || kind == Kind::Unban; }
    bool touchesAccounts() const {
        return kind == Kind::SetAccount || kind == Kind::AddAccount || kind == Kind::RemoveAccount;
    }

    // The ban's keyKind is set from the key.
    static StoreChange banned(std::string key, BanEntry ban);
    static StoreChange unbanned(std::string key, std::string by);
    static StoreChange kills(std::string key, std::int64_t n);
    static StoreChange medal(std::string key, std::uint16_t code);
    static StoreChange wholeRecord(std::string key, PlayerRecord record);
    static StoreChange accountSet(std::string key, Account account);
    static StoreChange accountAdded(std::string key, Account account);
    static StoreChange accountRemoved(std::string key);
};

// At ~250 bytes a change, the queue holds at most about 16 MiB; at a busy
// server's few changes a second that is hours of outage.
constexpr std::size_t kChangeQueueCapacity = 65536;

class ChangeQueue {
public:
    explicit ChangeQueue(std::size_t capacity = kChangeQueueCapacity) : capacity_(capacity) {}

    // False (and counted in dropped) when the queue is full.
    bool push(StoreChange change);
    // Forgets every change up to and including seq: the database has it.
    void acknowledge(std::uint64_t seq);
    // Forgets the ban and record changes up to and including seq: an import
    // of the maps that hold them wrote them. Account changes stay.
    void forgetImported(std::uint64_t seq);
    // Takes over another queue's changes (numbered, in order) and numbering;
    // beyond the capacity they are counted as dropped.
    void restore(std::deque<StoreChange> changes, std::uint64_t lastSeq);

    const std::deque<StoreChange>& items() const { return items_; }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t lastSeq() const { return nextSeq_ - 1; }

private:
    std::size_t capacity_;
    std::deque<StoreChange> items_;
    std::uint64_t nextSeq_ = 1;
    std::uint64_t dropped_ = 0;
};

using BanMap = std::map<std::string, BanEntry>;           // ban key -> ban
using RecordMap = std::map<std::string, PlayerRecord>;    // translated name -> record
using AccountMap = AccountList;                           // translated name -> account

// What a change does to the maps (the server's own, or copies the shared
// store works on). Kill totals stop at the int32 maximum instead of
// wrapping. Returns the record a record change touched, else nullptr.
PlayerRecord* applyChange(const StoreChange& change, BanMap& bans, RecordMap& records,
                          AccountMap& accounts);
// Adds a kill count to a total without passing the int32 range.
std::int32_t addKills(std::int32_t total, std::int64_t n);

}  // namespace store
