/*
 * Carries the raise request between two launchers over a named pipe whose name both derive from
 * the user and the data root. open_channel only prepares the name and a stop event; the thread
 * started by listen creates the pipe, serves one client, closes the pipe and begins again. A later
 * start waits for the pipe in ask_to_raise, sends "raise" and polls for "ok". The thread uses
 * overlapped calls so that stop can wake it with the event while it waits for a client.
 */
#include "window/single_instance.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "core/files.h"
#include "core/system.h"
#include "core/windows_text.h"

namespace vantle {
namespace {

// A named pipe named for the user and the root. Windows paths ignore case,
// so the root's letters are folded before hashing.
std::wstring pipe_name_for(const std::string& data_root) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Case is folded for the letters A to Z alone, and slashes become backslashes, so "C:/Data"
    // and "c:\data" give the same hash.
    for (char c : data_root) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // A pipe name may not contain a backslash after its prefix, so separators in the user name
    // become underscores.
    std::string user = environment_variable("USERNAME");
    for (char& c : user)
        if (c == '\\' || c == '/') c = '_';
    return to_wide("\\\\.\\pipe\\vantle-launcher-" + user + "-" + std::to_string(hash));
}

}  // namespace

bool SingleInstance::ask_to_raise(const std::string& data_root) {
    const std::wstring name = pipe_name_for(data_root);
    // The running window may take the foreground from us: we were just started by the user.
    AllowSetForegroundWindow(ASFW_ANY);
    // A window that is still opening has its lock but not yet its pipe: it gets a few seconds.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (pipe == INVALID_HANDLE_VALUE && GetTickCount64() < deadline) {
        // Returns at once, whatever its timeout, while no pipe of that name exists, so the sleep
        // keeps this from spinning. The name is also gone for a moment between two clients, which
        // the retry covers.
        if (!WaitNamedPipeW(name.c_str(), 1000)) {
            Sleep(100);
            continue;
        }
        // Can still fail when another start takes the single instance first; the loop then waits
        // again until the deadline.
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (pipe == INVALID_HANDLE_VALUE) return false;
    bool answered = false;
    DWORD done = 0;
    if (WriteFile(pipe, "raise\n", 6, &done, nullptr) && done == 6) {
        // The answer, or none within three seconds: never a hang on a window that does not reply.
        DWORD waiting = 0;
        // 300 rounds of 10 ms make the three seconds. A failing peek, as when the other end has
        // closed, ends the wait early.
        for (int i = 0; i < 300 && PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0; ++i)
            Sleep(10);
        char reply[8] = {};
        answered = waiting > 0 && ReadFile(pipe, reply, sizeof reply, &done, nullptr) && done >= 2 &&
                   std::strncmp(reply, "ok", 2) == 0;
    }
    CloseHandle(pipe);
    return answered;
}

struct SingleInstance::Channel {
    std::wstring name;
    HANDLE stop_event = nullptr;
    std::thread listener;
    // Runs after the listener has been joined, since the thread waits on this event until it ends.
    ~Channel() {
        if (stop_event) CloseHandle(stop_event);
    }
};

void SingleInstance::open_channel(const std::string& data_root) {
    auto channel = std::make_unique<Channel>();
    channel->name = pipe_name_for(data_root);
    // Manual reset, so one SetEvent stays visible both to the wait for a client and to the check
    // at the end of each round.
    channel->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (channel->stop_event) channel_ = std::move(channel);
}

void SingleInstance::listen(std::function<void()> raise) {
    if (!channel_ || channel_->listener.joinable()) return;
    Channel& channel = *channel_;
    channel.listener = std::thread([&channel, raise = std::move(raise)] {
        HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!connected) return;
        for (;;) {
            // One instance at a time, local clients only, and never one another
            // program made first under our name.
            const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
            HANDLE pipe = CreateNamedPipeW(channel.name.c_str(), open_mode,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           1, 64, 64, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) break;
            OVERLAPPED overlapped{};
            overlapped.hEvent = connected;
            // The same manual-reset event serves the connect, the read and the write, so it is
            // cleared before each one; a leftover signal would look like a finished operation.
            ResetEvent(connected);
            bool client = ConnectNamedPipe(pipe, &overlapped) != 0;
            const DWORD pending = GetLastError();
            // A client may arrive between the creation of the pipe and the connect call. That is
            // reported as a failure with this code, yet the client is there.
            if (!client && pending == ERROR_PIPE_CONNECTED) client = true;
            if (!client && pending == ERROR_IO_PENDING) {
                HANDLE waits[2] = {connected, channel.stop_event};
                // When both events are set the lower index wins, so a connected client is still
                // served and the stop is noticed at the end of the round.
                const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (woke != WAIT_OBJECT_0) {
                    CancelIo(pipe);
                    CloseHandle(pipe);
                    break;
                }
                DWORD ignored = 0;
                client = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != 0;
            }
            if (client) {
                char request[16] = {};
                DWORD got = 0;
                overlapped = OVERLAPPED{};
                overlapped.hEvent = connected;
                ResetEvent(connected);
                bool read = ReadFile(pipe, request, sizeof request - 1, &got, &overlapped) != 0;
                if (!read && GetLastError() == ERROR_IO_PENDING &&
                    WaitForSingleObject(connected, 1000) == WAIT_OBJECT_0)
                    read = GetOverlappedResult(pipe, &overlapped, &got, FALSE) != 0;
                if (!read) CancelIo(pipe);
                // The buffer is zeroed and one byte is kept back, so the text is terminated. "ok"
                // is sent after raise() has returned, so it tells the other side that the request
                // was passed on.
                if (read && got >= 5 && std::strncmp(request, "raise", 5) == 0) {
                    raise();
                    DWORD wrote = 0;
                    overlapped = OVERLAPPED{};
                    overlapped.hEvent = connected;
                    ResetEvent(connected);
                    if (!WriteFile(pipe, "ok\n", 3, &wrote, &overlapped) && GetLastError() == ERROR_IO_PENDING) {
                        if (WaitForSingleObject(connected, 1000) != WAIT_OBJECT_0) CancelIo(pipe);
                    }
                    // Disconnecting throws away bytes the client has not read, so this waits for
                    // the reply to be read first.
                    FlushFileBuffers(pipe);
                }
                DisconnectNamedPipe(pipe);
            }
            // The pipe must be closed before the next round, because FILE_FLAG_FIRST_PIPE_INSTANCE
            // makes creation fail while an instance exists.
            CloseHandle(pipe);
            if (WaitForSingleObject(channel.stop_event, 0) == WAIT_OBJECT_0) break;
        }
        CloseHandle(connected);
    });
}

void SingleInstance::stop() {
    if (channel_ && channel_->listener.joinable()) {
        SetEvent(channel_->stop_event);
        channel_->listener.join();
    }
}

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() { stop(); }

}  // namespace vantle
