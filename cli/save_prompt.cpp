#include "save_prompt.h"

#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine_limits.h"
#include "save_target.h"
#include "signature_table.h"

namespace {

// One answer line: a path, its '\n' and the terminator.
constexpr std::size_t kAnswerCapacity = kPathCapacity + 2;

enum class Answer { kLine, kEnd, kTooLong };

Answer ReadAnswer(char* line, std::size_t capacity) {
    if (!std::fgets(line, static_cast<int>(capacity), stdin)) return Answer::kEnd;
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\0';
        return Answer::kLine;
    }
    // A line ended by end of input rather than Enter is not taken either.
    if (std::feof(stdin) || std::ferror(stdin)) return Answer::kEnd;
    int c;
    while ((c = std::fgetc(stdin)) != '\n' && c != EOF) {
    }
    return Answer::kTooLong;
}

// True when the folder `path` would be created in exists.
bool FolderOfExists(const char* path) {
    const char* name = LastComponent(path);
    if (name == path) return true;  // the current folder
    char folder[kSavedPathCapacity];
    std::size_t length = static_cast<std::size_t>(name - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return IsFolder(folder);
}

}  // namespace

bool PromptForPath(int part_type, const char* proposal, char* target, std::size_t capacity) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: part %d of %s: %s, proposed %s\n", kProgramName, run.part_index,
                 run.input, SignatureOf(part_type).type_name, proposal);
    char line[kAnswerCapacity];
    for (;;) {
        std::fprintf(stderr, "Save as [%s]: ", target);
        std::fflush(stderr);
        Answer answer = ReadAnswer(line, sizeof line);
        if (answer == Answer::kEnd) {
            // Start the next output on a line of its own; the next input
            // asks again (a terminal gives more input after Ctrl-D).
            std::fputc('\n', stderr);
            std::clearerr(stdin);
            return false;
        }
        if (answer == Answer::kTooLong) {
            std::fprintf(stderr, "%s: that path is too long\n", kProgramName);
            continue;
        }
        if (line[0] == '\0') return true;

        char chosen[kSavedPathCapacity];
        std::size_t length = std::strlen(line);
        bool fits;
        if (line[length - 1] == '/' || IsFolder(line)) {
            fits = JoinPath(line, LastComponent(target), chosen, sizeof chosen);
        } else {
            fits = length + 1 <= sizeof chosen;
            if (fits) std::memcpy(chosen, line, length + 1);
        }
        if (!fits || std::strlen(chosen) + 1 > capacity) {
            std::fprintf(stderr, "%s: that path is too long\n", kProgramName);
            continue;
        }
        if (!FolderOfExists(chosen)) {
            // Asking again beats ending the whole input on a typing error.
            std::fprintf(stderr, "%s: %s: no such folder\n", kProgramName, chosen);
            continue;
        }
        std::memcpy(target, chosen, std::strlen(chosen) + 1);
        return true;
    }
}
