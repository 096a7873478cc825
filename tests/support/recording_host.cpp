/*
 * Implements the host functions an engine run calls, logging what was asked instead of showing it.
 * Each logged entry is built by Make and appended to one shared record, which tests read back
 * through Calls, CallsOf or SavedAndSaid. The record, the scripted replies, the counters and the
 * pump action are globals that outlive a test, so Reset has to come first and the script after it.
 */
#include "recording_host.h"

#include <cstring>
#include <deque>

#include "engine.h"
#include "temp_dir.h"

namespace recording_host {
namespace {

std::vector<Call> calls;
std::deque<SaveReply> replies;
bool record_progress = false;
int pumps = 0;
int advances = 0;
std::function<void()> pump_action;

Call Make(const char* op) {
    Call call;
    call.op = op;
    call.progress = app.progress;
    call.char_count = app.char_count;
    return call;
}

}  // namespace

void Reset() {
    app = AppState{};
    ClearAbortRequest();
    calls.clear();
    replies.clear();
    record_progress = false;
    pumps = advances = 0;
    pump_action = nullptr;
}

void QueueSaveReply(SaveReply reply) {
    replies.push_back(std::move(reply));
}
const std::vector<Call>& Calls() {
    return calls;
}

std::vector<Call> CallsOf(const std::string& op) {
    std::vector<Call> result;
    for (const auto& call : calls)
        if (call.op == op) result.push_back(call);
    return result;
}

void RecordEveryProgressCall(bool on) {
    record_progress = on;
}
int PumpCount() {
    return pumps;
}
int AdvanceCount() {
    return advances;
}
void OnPump(std::function<void()> action) {
    pump_action = std::move(action);
}

std::string SavedAndSaid(const TempDir& dir,
                         const std::function<std::string(const Call&)>& message) {
    std::string out;
    for (const auto& call : calls) {
        std::string item;
        if (call.op == "save") {
            // The recorded text must begin with the folder's path, which is cut off by length:
            // "/tmp/x/a.txt" under "/tmp/x/" gives "a.txt". The content is read now, not at the
            // time of the save.
            std::string name = call.text.substr(dir.path().size());
            item = name + "=" + (dir.Exists(name) ? dir.Read(name) : "(none)");
        } else if (call.op == "message") {
            item = message(call);
        }
        if (item.empty()) continue;
        if (!out.empty()) out += " | ";
        out += item;
    }
    return out;
}

}  // namespace recording_host

using namespace recording_host;

void ReportMessage(int id, const char* caption) {
    Call call = Make("message");
    call.number = id;
    call.text = caption;
    call.reason = app.os_error.code;
    calls.push_back(call);
}

bool AskSavePath(int part_type, char* path, std::size_t capacity, const char* initial_dir) {
    Call call = Make("save");
    call.number = part_type;
    call.text = path;
    call.dir = initial_dir;
    // Recorded before the answer is applied, so the entry holds the proposal and a cancelled
    // prompt is logged too.
    calls.push_back(call);
    SaveReply reply;
    if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
    }
    if (reply.answer == Answer::kCancel) return false;
    if (reply.answer == Answer::kReplace) {
        // The + 1 is for the terminating NUL: a 9-character path needs a capacity of 10. A path
        // that does not fit returns false, like a cancel.
        if (reply.path.size() + 1 > capacity) return false;
        std::memcpy(path, reply.path.c_str(), reply.path.size() + 1);
    }
    return true;
}

void ShowDecodingTitle(const char* name) {
    Call call = Make("title");
    call.text = name;
    calls.push_back(call);
}

void RestoreTitle() {
    calls.push_back(Make("restore"));
}

void RepaintProgress(bool erase) {
    if (!erase) ++advances;
    if (erase || record_progress) {
        Call call = Make("repaint");
        call.erase = erase;
        calls.push_back(call);
    }
}

void PumpOneMessage() {
    // Counted before the action runs, so an action that checks PumpCount() sees 1 on the first
    // pump.
    ++pumps;
    if (record_progress) calls.push_back(Make("pump"));
    if (pump_action) pump_action();
}
