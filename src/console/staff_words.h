// The console's staff words: staff (the people), role (ranks, words and
// limits), token (bots' credentials) and audit (the latest audit records).
// Each change is written to the staff file at once; a refusal is one line
// and changes nothing.
#pragma once

#include <functional>
#include <string>

#include "console/operator_commands.h"
#include "staff/staff.h"

class KorvakServer;

// Adds the four words to `commands`; `actor` names who runs the command
// being run (null: the console without a staff).
void addStaffWords(OperatorCommands& commands, KorvakServer& server,
                   std::function<const staff::Actor*()> actor);
