/*
 * Turns the argument list into one ServiceCommand in a single pass, then checks what only the
 * whole line can show: that a --name has an install or uninstall to go with, and that the name is
 * usable. A refusal comes back as kind Invalid with its reason in error.
 */
#include "shell/service_command.h"

ServiceCommand parseServiceCommand(const std::vector<std::string>& args) {
    ServiceCommand c;
    bool named = false;
    auto invalid = [&c](std::string why) {
        c.kind = ServiceCommand::Invalid;
        c.error = std::move(why);
        return c;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        ServiceCommand::Kind asked = a == "--install-service"     ? ServiceCommand::Install
                                     : a == "--uninstall-service" ? ServiceCommand::Uninstall
                                     : a == "--service"           ? ServiceCommand::Supervise
                                                                  : ServiceCommand::Serve;
        if (asked != ServiceCommand::Serve) {
            // A kind other than Serve means an earlier argument chose one, so the same option
            // given twice is refused too.
            if (c.kind != ServiceCommand::Serve)
                return invalid("give only one of --install-service, --uninstall-service");
            c.kind = asked;
            if (asked == ServiceCommand::Supervise) {
                if (i + 1 >= args.size()) return invalid("--service needs the service's folder");
                // Stepping i past the folder keeps it from being read as an option, even if it
                // looks like one.
                c.folder = args[++i];
            }
        } else if (a == "--name") {
            if (i + 1 >= args.size()) return invalid("--name needs the service's name");
            c.name = args[++i];
            named = true;
        }
    }
    // Checked after the loop, so --name may stand before or after the option it belongs to.
    if (named && c.kind != ServiceCommand::Install && c.kind != ServiceCommand::Uninstall)
        return invalid("--name goes with --install-service or --uninstall-service");
    if (c.kind == ServiceCommand::Install || c.kind == ServiceCommand::Uninstall) {
        std::string why = checkServiceName(c.name);
        if (!why.empty()) return invalid("service name \"" + c.name + "\" " + why);
    }
    return c;
}

std::string checkServiceName(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > 256) return "is longer than 256 bytes";
    // Read as unsigned, since bytes from 0x80 up could otherwise be negative and be refused as
    // control characters.
    for (unsigned char ch : name) {
        if (ch == '/' || ch == '\\') return "holds a slash or backslash, which Windows refuses";
        if (ch == '"') return "holds a quote; choose a name without one";
        if (ch < 0x20 || ch == 0x7F) return "holds a control character";
    }
    return "";
}
