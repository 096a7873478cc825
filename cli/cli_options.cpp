#include "cli_options.h"

#include <cstdio>
#include <cstring>

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

namespace {

enum OptionId { kYes, kOutputDir, kForce, kList, kJson, kQuiet, kHelp, kVersion };

struct OptionSpec {
    OptionId id;
    const char* long_name;
    char short_name;  // 0: long form only
    bool takes_value;
};

constexpr OptionSpec kOptionSpecs[] = {
    {kYes, "yes", 'y', false},     {kOutputDir, "output-dir", 'o', true},
    {kForce, "force", 'f', false}, {kList, "list", 'l', false},
    {kJson, "json", 0, false},     {kQuiet, "quiet", 'q', false},
    {kHelp, "help", 'h', false},   {kVersion, "version", 'V', false},
};

constexpr char kHelpText[] =
    "Usage: korvex-cli [OPTION]... FILE...\n"
    "Extract the base64 attachments of each FILE (a saved e-mail or news article)\n"
    "into files of their own.\n"
    "\n"
    "  -y, --yes             save every part under its proposed name without asking\n"
    "  -o, --output-dir=DIR  save the parts in DIR, created if missing\n"
    "                        (default: the folder of the proposal, the FILE's own)\n"
    "  -f, --force           replace existing files instead of taking a free name\n"
    "  -l, --list            show each part's type, proposal and size; write nothing\n"
    "      --json            print one JSON object per part and per message\n"
    "  -q, --quiet           show no progress bar\n"
    "  -h, --help            display this help and exit\n"
    "  -V, --version         output version information and exit\n"
    "\n"
    "When standard input is a terminal and --yes is not given, each part is\n"
    "offered for saving: Enter accepts the path shown, a typed path replaces it,\n"
    "and end of input (Ctrl-D) cancels the rest of that FILE.\n"
    "An existing file is never replaced without --force: NAME-1.EXT, NAME-2.EXT,\n"
    "... is taken instead.\n"
    "\n"
    "Exit status:\n"
    " 0  if every FILE yielded at least one part and no message was reported,\n"
    " 1  if a message was reported for some FILE,\n"
    " 2  if the command line was wrong.\n";

int UsageError() {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgramName);
    return kExitUsage;
}

// Applies one recognised option; returns kKeepGoing or an exit status.
int Apply(const OptionSpec& entry, const char* value, CliOptions& options) {
    switch (entry.id) {
        case kYes:
            options.yes = true;
            break;
        case kForce:
            options.force = true;
            break;
        case kList:
            options.list = true;
            break;
        case kJson:
            options.json = true;
            break;
        case kQuiet:
            options.quiet = true;
            break;
        case kOutputDir:
            if (value[0] == '\0') {
                std::fprintf(stderr, "%s: the output folder name is empty\n", kProgramName);
                return UsageError();
            }
            options.output_dir = value;
            break;
        case kHelp:
            std::fputs(kHelpText, stdout);
            return kExitSuccess;
        case kVersion:
            std::printf("%s (Korvex) %s\n", kProgramName, KORVEX_VERSION);
            return kExitSuccess;
    }
    return kKeepGoing;
}

// "--name" or "--name=value" at argv[*index]; may take argv[*index + 1].
int ParseLong(int argc, char** argv, int* index, CliOptions& options) {
    const char* text = argv[*index] + 2;
    const char* equals = std::strchr(text, '=');
    std::size_t length = equals ? static_cast<std::size_t>(equals - text) : std::strlen(text);

    const OptionSpec* found = nullptr;
    int matches = 0;
    for (const auto& entry : kOptionSpecs) {
        if (std::strncmp(entry.long_name, text, length) != 0) continue;
        if (entry.long_name[length] == '\0') {  // an exact name beats abbreviations
            found = &entry;
            matches = 1;
            break;
        }
        found = &entry;
        ++matches;
    }
    if (matches == 0) {
        std::fprintf(stderr, "%s: unrecognized option '--%.*s'\n", kProgramName,
                     static_cast<int>(length), text);
        return UsageError();
    }
    if (matches > 1) {
        std::fprintf(stderr, "%s: option '--%.*s' is ambiguous; possibilities:", kProgramName,
                     static_cast<int>(length), text);
        for (const auto& entry : kOptionSpecs)
            if (std::strncmp(entry.long_name, text, length) == 0)
                std::fprintf(stderr, " '--%s'", entry.long_name);
        std::fputc('\n', stderr);
        return UsageError();
    }
    const char* value = nullptr;
    if (found->takes_value) {
        if (equals) {
            value = equals + 1;
        } else if (*index + 1 < argc) {
            value = argv[++*index];
        } else {
            std::fprintf(stderr, "%s: option '--%s' requires an argument\n", kProgramName,
                         found->long_name);
            return UsageError();
        }
    } else if (equals) {
        std::fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", kProgramName,
                     found->long_name);
        return UsageError();
    }
    return Apply(*found, value, options);
}

// A cluster of short options such as "-yf" or "-oDIR" at argv[*index].
int ParseShortCluster(int argc, char** argv, int* index, CliOptions& options) {
    const char* cluster = argv[*index];
    for (const char* p = cluster + 1; *p != '\0'; ++p) {
        const OptionSpec* found = nullptr;
        for (const auto& entry : kOptionSpecs)
            if (entry.short_name != 0 && entry.short_name == *p) found = &entry;
        if (!found) {
            std::fprintf(stderr, "%s: invalid option -- '%c'\n", kProgramName, *p);
            return UsageError();
        }
        const char* value = nullptr;
        if (found->takes_value) {
            if (p[1] != '\0') {
                value = p + 1;
            } else if (*index + 1 < argc) {
                value = argv[++*index];
            } else {
                std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", kProgramName, *p);
                return UsageError();
            }
        }
        int status = Apply(*found, value, options);
        if (status != kKeepGoing || value) return status;
    }
    return kKeepGoing;
}

}  // namespace

int ParseOptions(int argc, char** argv, CliOptions& options) {
    options = CliOptions{};
    // Operands are moved to the front of argv as they are met; an operand
    // is never written over an argument not yet read.
    int operands = 0;
    bool only_operands = false;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        int status = kKeepGoing;
        if (only_operands || argument[0] != '-' || argument[1] == '\0') {
            argv[operands++] = argument;  // "-" is a file name like any other
        } else if (std::strcmp(argument, "--") == 0) {
            only_operands = true;
        } else if (argument[1] == '-') {
            status = ParseLong(argc, argv, &i, options);
        } else {
            status = ParseShortCluster(argc, argv, &i, options);
        }
        if (status != kKeepGoing) return status;
    }
    if (operands == 0) {
        std::fprintf(stderr, "%s: missing file operand\n", kProgramName);
        return UsageError();
    }
    options.files = argv;
    options.file_count = operands;
    return kKeepGoing;
}
