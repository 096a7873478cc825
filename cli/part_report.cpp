#include "part_report.h"

#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "engine_texts.h"
#include "file_names.h"
#include "json_text.h"
#include "part_index.h"
#include "progress_line.h"
#include "save_target.h"
#include "shown_text.h"
#include "signature_table.h"

namespace {

// What a message of the engine means for the run.
enum class Outcome {
    kFailure,       // something could not be done: exit status 2
    kNothingFound,  // the input held no part
    kDeclined,      // the user said not to save (cancel at the prompt)
    kNotice,        // information only
    kWarning,       // a part was saved but is damaged: told, not a failure
};

struct MessageRule {
    int id;
    const char* event;  // the "event" of its JSON object
    Outcome outcome;
};

// Messages that are not failures; every other id is one, as a "message".
constexpr MessageRule kMessageRules[] = {
    {IDS_NO_DATA, "message", Outcome::kNothingFound},
    {IDS_SAVE_CANCELLED, "message", Outcome::kDeclined},
    {IDS_PART_SKIPPED_NOT_CHOSEN, "skipped", Outcome::kNotice},
    {IDS_PART_SKIPPED_UNRECOGNISED, "skipped", Outcome::kNotice},
    {IDS_PART_SKIPPED_SIGNATURE, "skipped", Outcome::kNotice},
    {IDS_PART_SKIPPED_EMPTY, "skipped", Outcome::kNotice},
    {IDS_PART_CHECK_FAILED, "damaged", Outcome::kWarning},
};

const MessageRule& RuleOf(int id) {
    static constexpr MessageRule kFailure{0, "message", Outcome::kFailure};
    for (const MessageRule& rule : kMessageRules)
        if (rule.id == id) return rule;
    return kFailure;
}

// How the run is told: a table of the events, one for text and one for
// JSON. Each event's facts come as arguments or from the part in `run`.
struct Reporter {
    void (*part)(std::uint64_t bytes);
    void (*duplicate)(std::uint64_t bytes, const char* same_as);
    // `quiet`: the text form says nothing of it (a walked input without parts).
    void (*message)(const MessageRule& rule, int id, const char* caption, SystemError reason,
                    bool quiet);
    void (*skipped)(int id, const char* name);
    void (*error)(const char* caption, const char* text, SystemError reason);
    void (*rename)(const char* wanted, const char* path, bool earlier_part);
};

// ---- Text: parts on standard output, notices on standard error.

// "korvex-cli: CAPTION: " on standard error, the progress bar erased first.
void StartNotice(const char* caption) {
    ProgressErase();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", kProgramName);
    WriteShown(stderr, caption, run.err_is_terminal);
    std::fputs(": ", stderr);
}

void EndNotice(SystemError reason) {
    if (Failed(reason)) std::fprintf(stderr, " (%s)", std::strerror(reason.code));
    std::fputc('\n', stderr);
}

void ShowOnStderr(const char* text) {
    WriteShown(stderr, text, run.err_is_terminal);
}

void TextPart(std::uint64_t bytes) {
    WriteShown(stdout, run.saved_path, run.out_is_terminal);
    std::printf("\t%s\t%llu bytes\n", PartTypeName(run.part_type, run.part_kind),
                static_cast<unsigned long long>(bytes));
    // No flush of its own: on a terminal each line goes out as it ends (the
    // stream is line-buffered there); into a pipe or a file the lines go
    // out a buffer at a time, not one write per part. They are flushed
    // before any line on standard error (NoticeLine and the others), so the
    // two stay in order where they share a file; before a prompt; and at
    // the end of the run, also after an interrupt, which only ends the run.
    // A reader that wants each part the moment it is saved has --json,
    // whose events go out one at a time.
}

void TextDuplicate(std::uint64_t, const char* same_as) {
    StartNotice(run.input);
    ShowOnStderr(LastComponent(run.proposal));
    std::fputs(" is the same as ", stderr);
    ShowOnStderr(same_as);
    std::fputs("; not saved again", stderr);
    EndNotice(kNoError);
}

void TextMessage(const MessageRule&, int id, const char* caption, SystemError reason, bool quiet) {
    if (quiet) return;
    StartNotice(caption);
    std::fputs(EngineMessageText(id), stderr);
    EndNotice(reason);
}

void TextSkipped(int id, const char* name) {
    StartNotice(run.input);
    std::fputs("skipped ", stderr);
    ShowOnStderr(name);
    std::fprintf(stderr, " (%s)", EngineMessageText(id));
    EndNotice(kNoError);
}

void TextError(const char* caption, const char* text, SystemError reason) {
    StartNotice(caption);
    std::fputs(text, stderr);
    EndNotice(reason);
}

void TextRename(const char* wanted, const char* path, bool earlier_part) {
    ProgressErase();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", kProgramName);
    ShowOnStderr(wanted);
    // The same name elsewhere: the folder was moved while the part was
    // written, and the part is where the folder went.
    bool moved = std::strcmp(LastComponent(wanted), LastComponent(path)) == 0;
    std::fputs(moved          ? ": the folder was moved; saved as "
               : earlier_part ? " is taken by an earlier part; saving as "
                              : " exists; saving as ",
               stderr);
    ShowOnStderr(path);
    std::fputc('\n', stderr);
}

constexpr Reporter kTextReporter{TextPart,    TextDuplicate, TextMessage,
                                 TextSkipped, TextError,     TextRename};

// ---- JSON: one object per event on standard output.

// ,"name":"value" (or null) into a JSON object.
void JsonField(const char* name, const char* value) {
    std::printf(",\"%s\":", name);
    if (value) {
        WriteJsonString(stdout, value);
    } else {
        std::fputs("null", stdout);
    }
}

// ,"name":"value", or null when `value` is empty.
void JsonFieldOrNull(const char* name, const char* value) {
    JsonField(name, value[0] != '\0' ? value : nullptr);
}

// ,"message":{...} the message of the input the part came from, or null
// when the rules in use do not tell messages apart.
void JsonMessage() {
    const MessageContext& message = app.message;
    if (message.number == 0) {
        std::fputs(",\"message\":null", stdout);
        return;
    }
    std::printf(",\"message\":{\"number\":%llu,\"offset\":%llu",
                static_cast<unsigned long long>(message.number),
                static_cast<unsigned long long>(message.offset));
    JsonFieldOrNull("message_id", message.message_id);
    JsonFieldOrNull("date", message.date);
    JsonFieldOrNull("from", message.from);
    JsonFieldOrNull("subject", message.subject);
    std::fputc('}', stdout);
}

// {"event":"EVENT","input":...,"index":... with the part index while a part
// is in hand, else null. The caller adds its fields and EndEvent().
void StartEvent(const char* event) {
    std::printf("{\"event\":\"%s\"", event);
    JsonField("input", run.input);
    if (run.part_open) {
        std::printf(",\"index\":%d", run.part_index);
    } else {
        std::fputs(",\"index\":null", stdout);
    }
}

void EndEvent() {
    std::fputs("}\n", stdout);
    std::fflush(stdout);
}

// The fields a part and its duplicate share, up to the path.
void JsonPartStart(const char* event) {
    StartEvent(event);
    std::printf(",\"type\":%d", run.part_type);
    JsonField("type_name", PartTypeName(run.part_type, run.part_kind));
    JsonField("proposed", run.proposal);
}

void JsonPart(std::uint64_t bytes) {
    JsonPartStart("part");
    JsonField("path", run.saved_path);
    std::printf(",\"bytes\":%llu", static_cast<unsigned long long>(bytes));
    JsonMessage();
    EndEvent();
}

void JsonDuplicate(std::uint64_t bytes, const char* same_as) {
    JsonPartStart("duplicate");
    JsonField("same_as", same_as);
    std::printf(",\"bytes\":%llu", static_cast<unsigned long long>(bytes));
    JsonMessage();
    EndEvent();
}

void JsonMessageEvent(const MessageRule& rule, int id, const char* caption, SystemError reason,
                      bool) {
    StartEvent(rule.event);
    std::printf(",\"id\":%d", id);
    JsonField("text", EngineMessageText(id));
    JsonField("caption", caption);
    JsonField("reason", Failed(reason) ? std::strerror(reason.code) : nullptr);
    EndEvent();
}

void JsonSkipped(int id, const char* name) {
    StartEvent("skipped");
    std::printf(",\"id\":%d", id);
    JsonField("name", name);
    JsonField("reason", EngineMessageText(id));
    JsonMessage();
    EndEvent();
}

void JsonError(const char* caption, const char* text, SystemError reason) {
    StartEvent("error");
    JsonField("text", text);
    JsonField("caption", caption);
    JsonField("reason", Failed(reason) ? std::strerror(reason.code) : nullptr);
    EndEvent();
}

void JsonRename(const char* wanted, const char* path, bool earlier_part) {
    StartEvent("rename");
    JsonField("wanted", wanted);
    JsonField("path", path);
    std::printf(",\"earlier_part\":%s", earlier_part ? "true" : "false");
    JsonMessage();
    EndEvent();
}

constexpr Reporter kJsonReporter{JsonPart,    JsonDuplicate, JsonMessageEvent,
                                 JsonSkipped, JsonError,     JsonRename};

const Reporter& Report() {
    return options.json ? kJsonReporter : kTextReporter;
}

}  // namespace

const char* PartTypeName(int part_type, int kind) {
    if (kind >= 1 && kind <= kKindCount) return KindOf(kind).name;
    // A mail part of no kind known by its bytes goes by its media type.
    if (app.rules == kMailRules) return app.part_type;
    return part_type >= 1 && part_type <= kPartTypeCount ? SignatureOf(part_type).type_name : "";
}

void ReportPart(std::uint64_t bytes) {
    Report().part(bytes);
    if (!options.list) IndexPartSaved(run.saved_path, bytes, false);
}

void ReportDuplicate(std::uint64_t bytes, const char* same_as) {
    Report().duplicate(bytes, same_as);
    IndexPartSaved(same_as, bytes, true);
}

bool ReportEngineMessage(int id, const char* caption, SystemError reason) {
    const MessageRule& rule = RuleOf(id);
    if (rule.outcome == Outcome::kFailure) run.any_failed = true;
    if (rule.outcome == Outcome::kNotice) {
        Report().skipped(id, caption);
        return true;
    }
    // Most messages in a mailbox have no attachment: as grep -r says
    // nothing of the files that do not match, a folder's walk names only
    // the inputs something was found in or went wrong with.
    bool quiet = rule.outcome == Outcome::kNothingFound && run.input_walked;
    Report().message(rule, id, caption, reason, quiet);
    return false;
}

void ReportError(const char* caption, const char* text, SystemError reason) {
    run.any_failed = true;
    Report().error(caption, text, reason);
}

void ReportRename(const char* wanted, const char* path, bool earlier_part) {
    Report().rename(wanted, path, earlier_part);
}
