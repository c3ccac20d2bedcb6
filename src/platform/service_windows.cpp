#include "platform/service.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error_text_windows.h"
#include "platform/stop_request.h"

namespace platform {

namespace {

// Set in the server's environment by its supervisor (the supervisor's
// process id); successors an upgrade starts inherit it with the rest.
constexpr const char* kSupervisorVariable = "KORVAK_SERVICE";
// Loading large record files can take a while; the supervisor reports
// progress every second meanwhile, so this is per step.
constexpr DWORD kStartWaitHintMs = 10000;
// A clean stop (the last pass, chat log flushed, lists written) finishes
// well within this; past it the supervisor ends the server.
constexpr DWORD kStopWaitHintMs = 30000;
constexpr DWORD kRestartDelayMs = 10000;
constexpr DWORD kPollMs = 100;

// The service's lines keep the message's full stop and add the code.
std::string serviceErrorText(DWORD code) {
    std::string text = systemMessage(code, 511);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "unknown error";
    return text + " (error " + std::to_string(code) + ")";
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// One word of a command line, quoted so that the C runtime splits it back
// the same: backslashes are doubled only where a quote follows them.
std::string commandWord(const std::string& word) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string thisBinary() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

std::string currentFolder() {
    DWORD n = GetCurrentDirectoryA(0, nullptr);
    std::string dir(n, '\0');
    n = GetCurrentDirectoryA(n, dir.data());
    dir.resize(n);
    return dir;
}

std::string eventName(const std::string& supervisor, const char* what) {
    return "Local\\korvakserver-service-" + supervisor + "-" + what;
}

class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE h = nullptr) : h_(h) {}
    ~ServiceHandle() {
        if (h_) CloseServiceHandle(h_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

ServiceOutcome managerFailure(const std::string& what, DWORD code) {
    std::string line = what + ": " + serviceErrorText(code);
    if (code == ERROR_ACCESS_DENIED) line += "; run it from a Command Prompt opened as administrator";
    return {line, 1};
}

// ---- the supervisor ----

struct Supervisor {
    std::string folder;
    std::function<void(const std::string&)> log;
    std::string name;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::mutex statusLock;
    SERVICE_STATUS status{};
    bool stopping = false;       // under statusLock
    HANDLE stopServer = nullptr;  // named: the server treats it as Ctrl-C
    HANDLE serving = nullptr;     // named: set by the server once it serves
    int exitStatus = 0;
};

Supervisor* g_supervisor = nullptr;

// Reports `state`; pending states count their checkpoint up, so a start or
// stop that is still making progress is not taken for a hung one.
void report(DWORD state, DWORD win32Exit = NO_ERROR, DWORD serviceExit = 0) {
    Supervisor& s = *g_supervisor;
    std::lock_guard<std::mutex> lock(s.statusLock);
    if (s.stopping && (state == SERVICE_RUNNING || state == SERVICE_START_PENDING)) return;
    bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCheckPoint = pending && s.status.dwCurrentState == state ? s.status.dwCheckPoint + 1 : pending ? 1 : 0;
    s.status.dwCurrentState = state;
    // A stop is taken while the server still loads its files too: it
    // stops as soon as it could serve, as after Ctrl-C.
    s.status.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_START_PENDING
                                      ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
                                      : 0;
    s.status.dwWin32ExitCode = win32Exit;
    s.status.dwServiceSpecificExitCode = serviceExit;
    s.status.dwWaitHint = state == SERVICE_START_PENDING ? kStartWaitHintMs
                          : state == SERVICE_STOP_PENDING ? kStopWaitHintMs
                                                          : 0;
    SetServiceStatus(s.handle, &s.status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
    Supervisor& s = *g_supervisor;
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN:
            report(SERVICE_STOP_PENDING);
            {
                std::lock_guard<std::mutex> lock(s.statusLock);
                s.stopping = true;
            }
            SetEvent(s.stopServer);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// For what happens before there is a folder to write console.log in.
void eventLogLine(const std::string& source, const std::string& line) {
    HANDLE h = RegisterEventSourceA(nullptr, source.c_str());
    if (!h) return;
    const char* strings[] = {line.c_str()};
    ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(h);
}

bool stopping(Supervisor& s) {
    std::lock_guard<std::mutex> lock(s.statusLock);
    return s.stopping;
}

// Starts the server in the job and waits until every process of it (the
// server and any successor an upgrade started) has ended. Returns the exit
// status of the newest of them.
int runServers(Supervisor& s, HANDLE job) {
    std::string binary = thisBinary();
    std::string command = commandWord(binary);
    SetEnvironmentVariableA(kSupervisorVariable, std::to_string(GetCurrentProcessId()).c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No console and no inherited handles: the server writes console.log,
    // does not read standard input, and learns of a stop from its event.
    if (!CreateProcessA(binary.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, s.folder.c_str(), &si, &pi)) {
        s.log("Service " + quoted(s.name) + ": cannot start the server: " + serviceErrorText(GetLastError()));
        return 1;
    }
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        s.log("Service " + quoted(s.name) + ": cannot start the server: " + serviceErrorText(GetLastError()));
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return 1;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    struct Server {
        DWORD pid;
        HANDLE process;
    };
    std::vector<Server> servers{{pi.dwProcessId, pi.hProcess}};
    bool running = false;
    ULONGLONG lastReport = GetTickCount64(), stopAsked = 0;
    for (;;) {
        WaitForSingleObject(s.serving, kPollMs);
        // Successors join the job as they start; a handle to each keeps its
        // exit status readable after it ends.
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[63];
        } ids{};
        ids.list.NumberOfAssignedProcesses = 64;
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
            for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
                DWORD pid = static_cast<DWORD>(ids.list.ProcessIdList[i]);
                bool known = false;
                for (const Server& k : servers) known = known || k.pid == pid;
                if (known) continue;
                HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
                if (h) servers.push_back({pid, h});
            }
        }
        bool anyRuns = false;
        for (const Server& k : servers) anyRuns = anyRuns || WaitForSingleObject(k.process, 0) == WAIT_TIMEOUT;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts, sizeof counts, nullptr))
            anyRuns = anyRuns || counts.ActiveProcesses > 0;
        if (!anyRuns) break;

        ULONGLONG now = GetTickCount64();
        if (!running && WaitForSingleObject(s.serving, 0) == WAIT_OBJECT_0 && !stopping(s)) {
            report(SERVICE_RUNNING);
            running = true;
        }
        if (stopping(s) && stopAsked == 0) stopAsked = now;
        if (stopAsked != 0 && now - stopAsked > kStopWaitHintMs) {
            s.log("Service " + quoted(s.name) + ": the server did not stop within " +
                  std::to_string(kStopWaitHintMs / 1000) + " s and was ended");
            TerminateJobObject(job, 1);
            stopAsked = now;  // once
        }
        if (now - lastReport >= 1000) {
            lastReport = now;
            if (stopping(s)) report(SERVICE_STOP_PENDING);
            else if (!running) report(SERVICE_START_PENDING);
        }
    }
    DWORD code = 1;
    GetExitCodeProcess(servers.back().process, &code);
    for (const Server& k : servers) CloseHandle(k.process);
    return static_cast<int>(code);
}

void WINAPI serviceMain(DWORD argc, char** argv) {
    Supervisor& s = *g_supervisor;
    s.name = argc > 0 && argv[0] ? argv[0] : "Korvakserver";
    s.handle = RegisterServiceCtrlHandlerExA(s.name.c_str(), onControl, nullptr);
    if (!s.handle) {
        s.exitStatus = 1;
        return;
    }
    report(SERVICE_START_PENDING);
    if (!SetCurrentDirectoryA(s.folder.c_str())) {
        DWORD code = GetLastError();
        eventLogLine(s.name, "Service " + quoted(s.name) + " cannot start: its folder " + s.folder +
                                 " is not there: " + serviceErrorText(code));
        s.exitStatus = 1;
        report(SERVICE_STOPPED, code);
        return;
    }
    std::string supervisor = std::to_string(GetCurrentProcessId());
    s.stopServer = CreateEventA(nullptr, TRUE, FALSE, eventName(supervisor, "stop").c_str());
    s.serving = CreateEventA(nullptr, TRUE, FALSE, eventName(supervisor, "serving").c_str());
    // Every server goes with the supervisor, even one it could not stop.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!s.stopServer || !s.serving || !job ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        DWORD code = GetLastError();
        s.log("Service " + quoted(s.name) + ": cannot set up the server: " + serviceErrorText(code));
        s.exitStatus = 1;
        report(SERVICE_STOPPED, code);
        return;
    }
    int status = runServers(s, job);
    CloseHandle(job);
    bool asked = stopping(s);
    if (status != 0 && !asked)
        s.log("Service " + quoted(s.name) + ": the server ended with exit status " + std::to_string(status) +
              "; the service manager starts it again in " + std::to_string(kRestartDelayMs / 1000) + " s");
    s.exitStatus = status;
    // A non-zero status counts as a failure, which the manager answers
    // with a restart; a stop the operator asked for does not.
    report(SERVICE_STOPPED, status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR,
           static_cast<DWORD>(status));
}

// ---- the server's side ----

HANDLE g_servingEvent = nullptr;

void CALLBACK onSupervisorStop(void*, BOOLEAN) { requestStop(); }

}  // namespace

bool servicesSupported() { return true; }

ServiceOutcome installService(const std::string& name) {
    std::string folder = currentFolder();
    std::string command = commandWord(thisBinary()) + " --service " + commandWord(folder);
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return managerFailure("Cannot install service " + quoted(name), GetLastError());
    ServiceHandle service(CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                         SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
    if (!service) {
        DWORD code = GetLastError();
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME)
            return {"Service " + quoted(name) + " is already installed; remove it first with "
                    "--uninstall-service --name " + quoted(name),
                    1};
        return managerFailure("Cannot install service " + quoted(name), code);
    }
    std::string about = "Korvakserver game server in " + folder;
    SERVICE_DESCRIPTIONA description{about.data()};
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    SC_ACTION restart[3];
    for (SC_ACTION& a : restart) a = {SC_ACTION_RESTART, kRestartDelayMs};
    SERVICE_FAILURE_ACTIONSA failure{};
    failure.dwResetPeriod = 24 * 60 * 60;  // the failure count starts again after a day
    failure.cActions = 3;
    failure.lpsaActions = restart;
    // Also when the server ends with a failing status, not only on a crash.
    SERVICE_FAILURE_ACTIONS_FLAG onExit{TRUE};
    std::string restarts = "starts at boot and " + std::to_string(kRestartDelayMs / 1000) + " s after a failure";
    if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        // The service works without: it is left installed, and the line
        // says what is missing.
        restarts = "starts at boot (restarts after a failure could not be set: " +
                   serviceErrorText(GetLastError()) + ")";
    } else if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExit)) {
        restarts = "starts at boot and " + std::to_string(kRestartDelayMs / 1000) +
                   " s after a crash (after a failing exit status could not be set: " +
                   serviceErrorText(GetLastError()) + ")";
    }
    return {"Installed service " + quoted(name) + ": " + restarts + ", in " + folder +
                "; start it now with: net start " + quoted(name),
            0};
}

ServiceOutcome uninstallService(const std::string& name) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return managerFailure("Cannot uninstall service " + quoted(name), GetLastError());
    ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        DWORD code = GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST) return {"Service " + quoted(name) + " is not installed", 1};
        return managerFailure("Cannot uninstall service " + quoted(name), code);
    }
    SERVICE_STATUS status{};
    bool stopped = false;
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        // Stopped first, cleanly, so the removal does not wait for a reboot.
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        ULONGLONG deadline = GetTickCount64() + kStopWaitHintMs + 5000;
        while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
               GetTickCount64() < deadline)
            Sleep(200);
        stopped = true;
    }
    if (!DeleteService(service.get())) {
        DWORD code = GetLastError();
        if (code == ERROR_SERVICE_MARKED_FOR_DELETE)
            return {"Service " + quoted(name) + " is already being removed; it goes once it has stopped", 1};
        return managerFailure("Cannot uninstall service " + quoted(name), code);
    }
    return {"Uninstalled service " + quoted(name) + (stopped ? " (stopped first)" : ""), 0};
}

int superviseService(const std::string& folder, const std::function<void(const std::string&)>& log) {
    g_supervisor = new Supervisor;  // lives as long as the process
    g_supervisor->folder = folder;
    g_supervisor->log = log;
    char empty[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{empty, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        DWORD code = GetLastError();
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            std::printf("--service is how the service manager starts the server; "
                        "install the service with --install-service\n");
        else
            std::printf("Cannot reach the service manager: %s\n", serviceErrorText(code).c_str());
        return 2;
    }
    return g_supervisor->exitStatus == 0 ? 0 : 1;
}

bool joinService() {
    char pid[32];
    DWORD n = GetEnvironmentVariableA(kSupervisorVariable, pid, sizeof pid);
    if (n == 0 || n >= sizeof pid) return false;
    HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, eventName(pid, "stop").c_str());
    if (!stop) return false;
    g_servingEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName(pid, "serving").c_str());
    // The supervisor's stop comes as Ctrl-C does; one asked for while this
    // process was starting is already set and fires at once.
    HANDLE wait = nullptr;
    RegisterWaitForSingleObject(&wait, stop, onSupervisorStop, nullptr, INFINITE, WT_EXECUTEONLYONCE);
    return true;
}

void reportServing() {
    if (g_servingEvent) SetEvent(g_servingEvent);
}

}  // namespace platform
