#include "part_report.h"

#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "engine_texts.h"
#include "json_text.h"
#include "progress_line.h"
#include "shown_text.h"
#include "signature_table.h"

namespace {

// What a message of the engine means for the run.
enum class Outcome {
    kFailure,       // something could not be done: exit status 2
    kNothingFound,  // the input held no part
    kDeclined,      // the user said not to save (cancel at the prompt)
    kNotice,        // information only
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
};

const MessageRule& RuleOf(int id) {
    static constexpr MessageRule kFailure{0, "message", Outcome::kFailure};
    for (const MessageRule& rule : kMessageRules)
        if (rule.id == id) return rule;
    return kFailure;
}

// ,"name":"value" (or null) into a JSON object.
void JsonField(const char* name, const char* value) {
    std::printf(",\"%s\":", name);
    if (value) {
        WriteJsonString(stdout, value);
    } else {
        std::fputs("null", stdout);
    }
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

// "korvex-cli: CAPTION: TEXT (REASON)" on standard error.
void NoticeLine(const char* caption, const char* text, int os_error) {
    ProgressErase();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", kProgramName);
    WriteShown(stderr, caption, run.err_is_terminal);
    std::fprintf(stderr, ": %s", text);
    if (os_error != 0) std::fprintf(stderr, " (%s)", std::strerror(os_error));
    std::fputc('\n', stderr);
}

// A named part the engine did not decode: "korvex-cli: INPUT: skipped NAME
// (TEXT)", or its event.
void SkippedNotice(int id, const char* name) {
    const char* text = EngineMessageText(id);
    if (!options.json) {
        ProgressErase();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: ", kProgramName);
        WriteShown(stderr, run.input, run.err_is_terminal);
        std::fputs(": skipped ", stderr);
        WriteShown(stderr, name, run.err_is_terminal);
        std::fprintf(stderr, " (%s)\n", text);
        return;
    }
    StartEvent("skipped");
    std::printf(",\"id\":%d", id);
    JsonField("name", name);
    JsonField("reason", text);
    EndEvent();
}

}  // namespace

const char* PartTypeName(int part_type) {
    if (app.rules == kMailRules)
        return app.part_kind >= 1 && app.part_kind <= kKindCount ? KindOf(app.part_kind).name
                                                                 : app.part_type;
    return part_type >= 1 && part_type <= kPartTypeCount ? SignatureOf(part_type).type_name : "";
}

void ReportPart(std::uint64_t bytes) {
    unsigned long long size = bytes;
    if (options.json) {
        StartEvent("part");
        std::printf(",\"type\":%d", run.part_type);
        JsonField("type_name", PartTypeName(run.part_type));
        JsonField("proposed", run.proposal);
        JsonField("path", run.saved_path);
        std::printf(",\"bytes\":%llu", size);
        EndEvent();
        return;
    }
    WriteShown(stdout, run.saved_path, run.out_is_terminal);
    std::printf("\t%s\t%llu bytes\n", PartTypeName(run.part_type), size);
    // Each part is shown as soon as it is on disk, also through a pipe.
    std::fflush(stdout);
}

bool ReportEngineMessage(int id, const char* caption, int os_error) {
    const MessageRule& rule = RuleOf(id);
    if (rule.outcome == Outcome::kFailure) run.any_failed = true;
    if (rule.outcome == Outcome::kNotice) {
        SkippedNotice(id, caption);
        return true;
    }
    if (!options.json) {
        // Most messages in a mailbox have no attachment: as grep -r says
        // nothing of the files that do not match, a folder's walk names
        // only the inputs something was found in or went wrong with.
        bool quiet = rule.outcome == Outcome::kNothingFound && run.input_walked;
        if (!quiet) NoticeLine(caption, EngineMessageText(id), os_error);
        return false;
    }
    StartEvent(rule.event);
    std::printf(",\"id\":%d", id);
    JsonField("text", EngineMessageText(id));
    JsonField("caption", caption);
    JsonField("reason", os_error != 0 ? std::strerror(os_error) : nullptr);
    EndEvent();
    return false;
}

void ReportError(const char* caption, const char* text, int os_error) {
    run.any_failed = true;
    if (!options.json) {
        NoticeLine(caption, text, os_error);
        return;
    }
    StartEvent("error");
    JsonField("text", text);
    JsonField("caption", caption);
    JsonField("reason", os_error != 0 ? std::strerror(os_error) : nullptr);
    EndEvent();
}

void ReportRename(const char* wanted, const char* path) {
    if (!options.json) {
        ProgressErase();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: ", kProgramName);
        WriteShown(stderr, wanted, run.err_is_terminal);
        std::fputs(" exists; saving as ", stderr);
        WriteShown(stderr, path, run.err_is_terminal);
        std::fputc('\n', stderr);
        return;
    }
    StartEvent("rename");
    JsonField("wanted", wanted);
    JsonField("path", path);
    EndEvent();
}
