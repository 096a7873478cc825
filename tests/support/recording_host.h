#pragma once

#include <functional>
#include <string>
#include <vector>

class TempDir;

// A host for engine tests: every host operation is recorded with the state
// the engine showed at that moment, and AskSavePath answers from a script.
namespace recording_host {

struct Call {
    std::string op;                     // "message", "save", "title", "restore", "repaint", "pump"
    int number = 0;                     // string id (message) or part type (save)
    std::string text;                   // caption, proposal, title name
    std::string dir;                    // initial folder (save)
    int reason = 0;                     // app.os_error's errno at the call (message)
    bool erase = false;                 // repaint
    int progress = 0;                   // app.progress at the call
    unsigned long long char_count = 0;  // app.char_count at the call
};

enum class Answer { kAccept, kReplace, kCancel };

struct SaveReply {
    Answer answer = Answer::kAccept;
    std::string path;  // for kReplace
};

// Clears the record, the script and the whole program state.
void Reset();

// The answer for the next Save As prompt; prompts beyond the script accept.
void QueueSaveReply(SaveReply reply);

const std::vector<Call>& Calls();

// The calls of one kind, in order.
std::vector<Call> CallsOf(const std::string& op);

// When false (the default), pump and repaint-without-erase calls are counted
// but not recorded, so long bodies stay cheap to test.
void RecordEveryProgressCall(bool on);
int PumpCount();
int AdvanceCount();  // RepaintProgress(false) calls

// Runs inside PumpOneMessage, e.g. to abort the run.
void OnPump(std::function<void()> action);

// What the run saved and said, in order, as "ITEM | ITEM": each save as
// "NAME=CONTENT" (NAME below `dir`, CONTENT the file saved there or
// "(none)"), each message as `message` writes it, left out where it
// writes "".
std::string SavedAndSaid(const TempDir& dir,
                         const std::function<std::string(const Call&)>& message);

}  // namespace recording_host
