// The tests' own blocking session and whether the database tests may be
// skipped, the same on every OS.
#include <libpq-fe.h>

#include <cstdlib>

#include "support/pg_cluster.h"

namespace support {

// Any value but an empty one counts, so CI=false also makes the database required.
bool databaseTestsRequired() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

PgSession::PgSession(const std::string& info) { conn = PQconnectdb(info.c_str()); }

PgSession::~PgSession() {
    // A connection that failed to open must be finished too, so the test is for null and not for
    // ok().
    if (conn) PQfinish(conn);
}

bool PgSession::ok() const { return conn && PQstatus(conn) == CONNECTION_OK; }

std::vector<std::vector<std::string>> PgSession::query(const std::string& sql,
                                                       const std::vector<std::string>& params) {
    std::vector<std::vector<std::string>> rows;
    lastOk = false;
    if (!ok()) {
        error = conn ? PQerrorMessage(conn) : "no connection";
        return rows;
    }
    // These arrays point into params, which outlives the blocking call below, so no bytes are
    // copied here.
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const std::string& p : params) {
        values.push_back(p.data());
        lengths.push_back(static_cast<int>(p.size()));
        // Format 1 is binary: the server goes by the length, so a value may hold zero bytes.
        formats.push_back(1);
    }
    PGresult* res = PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        lastOk = true;
        for (int r = 0; r < PQntuples(res); ++r) {
            std::vector<std::string> row;
            // The results are binary as well, so an int4 of 5 arrives as the four bytes 0, 0, 0,
            // 5. An SQL NULL becomes an empty string, the same as an empty value.
            for (int c = 0; c < PQnfields(res); ++c)
                row.emplace_back(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
            rows.push_back(std::move(row));
        }
    } else {
        error = PQresultErrorMessage(res);
    }
    PQclear(res);
    return rows;
}

}  // namespace support
