#include "part_report.h"

#include <cstdio>

#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "engine_texts.h"
#include "json_text.h"
#include "signature_table.h"

const char* PartTypeName(int part_type) {
    if (app.rules == kMailRules)
        return app.part_kind >= 1 && app.part_kind <= kKindCount ? KindOf(app.part_kind).name : "";
    return part_type >= 1 && part_type <= kPartTypeCount ? SignatureOf(part_type).type_name : "";
}

void ReportSkippedPart(int id, const char* name) {
    const char* reason = EngineMessageText(id);
    std::fprintf(stderr, "%s: %s: skipped %s (%s)\n", kProgramName, run.input, name, reason);
    if (options.json) {
        std::fputs("{\"event\":\"skipped\",\"input\":", stdout);
        WriteJsonString(stdout, run.input);
        std::fputs(",\"name\":", stdout);
        WriteJsonString(stdout, name);
        std::fputs(",\"reason\":", stdout);
        WriteJsonString(stdout, reason);
        std::fputs("}\n", stdout);
    } else if (options.list) {
        const char* kind = PartTypeName(0);
        std::printf("%s\t%s\tskipped (%s)\n", kind[0] != '\0' ? kind : "-", name, reason);
    }
    std::fflush(stdout);
}

void ReportPart(std::uint64_t bytes) {
    unsigned long long size = bytes;
    if (options.json) {
        std::fputs("{\"event\":\"part\",\"input\":", stdout);
        WriteJsonString(stdout, run.input);
        std::printf(",\"index\":%d,\"type\":%d,\"type_name\":", run.part_index, run.part_type);
        WriteJsonString(stdout, PartTypeName(run.part_type));
        std::fputs(",\"proposed\":", stdout);
        WriteJsonString(stdout, run.proposal);
        std::fputs(",\"path\":", stdout);
        if (options.list) {
            std::fputs("null", stdout);
        } else {
            WriteJsonString(stdout, run.saved_path);
        }
        std::printf(",\"bytes\":%llu}\n", size);
    } else if (options.list) {
        std::printf("%s\t%s\t%llu bytes\n", PartTypeName(run.part_type), run.proposal, size);
    } else {
        std::printf("%s\t%s\t%llu bytes\n", run.saved_path, PartTypeName(run.part_type), size);
    }
    // Each part is shown as soon as it is on disk, also through a pipe.
    std::fflush(stdout);
}

void ReportMessageEvent(int id, const char* caption) {
    if (!options.json) return;
    std::fputs("{\"event\":\"message\",\"input\":", stdout);
    WriteJsonString(stdout, run.input);
    std::printf(",\"id\":%d,\"text\":", id);
    WriteJsonString(stdout, EngineMessageText(id));
    std::fputs(",\"caption\":", stdout);
    WriteJsonString(stdout, caption);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
}
