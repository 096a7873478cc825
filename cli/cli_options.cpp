/*
 * Turns the command line into a CliOptions, or into a status that ends the program. One table,
 * kOptions, feeds three readers: ParseOptions builds getopt_long's tables from it, then uses it to
 * find the function to apply for each option met, and PrintHelp lists it. An apply function gets
 * the options being filled and the option's value, and returns kKeepGoing to let the scan go on or
 * an exit status to stop it. Combinations of options and the file operands are looked at only
 * after the scan, when the order in which options were given no longer matters.
 */
#include "cli_options.h"

#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#ifndef KORVEX_VERSION
// Used when the build defines no version. A definition from the build must be a string literal
// too, since PrintVersion prints it with %s.
#define KORVEX_VERSION "unknown"
#endif

namespace {

// What an option does to the options; kKeepGoing or a status to exit with.
using ApplyOption = int (*)(CliOptions& options, const char* value);

// One row of kOptions. The help text may not be null, since PrintHelp searches it for line breaks,
// and a short name must be unique, since ParseOptions finds the row by it.
struct OptionEntry {
    const char* long_name;
    char short_name;         // 0: long form only
    const char* value_name;  // null: the option takes no value
    const char* help;        // its text in --help; '\n' starts another line
    ApplyOption apply;
};

// The option that only turns `flag` on.
template <bool CliOptions::*flag>
int SetFlag(CliOptions& options, const char*) {
    // The member is a template argument, so each flag gets a plain function of its own that fits
    // ApplyOption and can stand in the constexpr table.
    options.*flag = true;
    return kKeepGoing;
}

// Sets `into` to the file or folder name `value`, which may not be empty.
int TakeName(const char*& into, const char* value, const char* what) {
    // An option such as --index= reaches this point with an empty value, which getopt_long accepts
    // as a value given.
    if (value[0] == '\0') {
        std::fprintf(stderr, "%s: the %s name is empty\n", kProgramName, what);
        return kExitUsage;
    }
    // Only the pointer is kept. It points into argv, which must therefore outlive the options;
    // when the option is repeated, the last name wins.
    into = value;
    return kKeepGoing;
}

// Declared ahead because kOptions needs their addresses, while PrintHelp in turn walks kOptions
// and so has to be defined after it.
int PrintHelp(CliOptions&, const char*);
int PrintVersion(CliOptions&, const char*);
int ChooseTypes(CliOptions&, const char*);

// Every option of the program. The help lists them in this order.
constexpr OptionEntry kOptions[] = {
    {"yes", 'y', nullptr, "save every part under its proposed name without asking",
     SetFlag<&CliOptions::yes>},
    {"output-dir", 'o', "DIR",
     "save the parts in DIR, created if missing (default:\n"
     "the FILE's own folder; for a folder read with -r, the\n"
     "current folder)",
     [](CliOptions& o, const char* value) {
         return TakeName(o.output_dir, value, "output folder");
     }},
    {"force", 'f', nullptr, "replace existing files instead of taking a free name",
     SetFlag<&CliOptions::force>},
    {"list", 'l', nullptr, "show each part's type, proposal and size; write nothing",
     SetFlag<&CliOptions::list>},
    {"json", 0, nullptr, "print one JSON object per part and per message",
     SetFlag<&CliOptions::json>},
    {"recursive", 'r', nullptr,
     "read every file in each folder FILE and in the folders\n"
     "below it, in name order (links in them are skipped);\n"
     "parts go to DIR or the current folder, never into the\n"
     "folder read, and DIR inside it is not read",
     SetFlag<&CliOptions::recursive>},
    {"quiet", 'q', nullptr, "show no progress bar", SetFlag<&CliOptions::quiet>},
    {"classic", 0, nullptr,
     "follow the classic rules: a body starts at any line\n"
     "that begins with one of eight signatures, names are\n"
     "cut to 8.3",
     SetFlag<&CliOptions::classic>},
    {"types", 0, "LIST",
     "save only the attachments LIST names, separated by\n"
     "commas: kinds (as --list shows them), media types\n"
     "and patterns (image/*), 'classic' for the kinds the\n"
     "classic rules know; default 'all'",
     ChooseTypes},
    {"dedupe", 0, nullptr,
     "save a part whose bytes equal those of a part saved\n"
     "earlier in the run only once: it is reported as the\n"
     "same as that part",
     SetFlag<&CliOptions::dedupe>},
    {"index", 0, "FILE",
     "write FILE, a CSV table of the parts saved: path,\n"
     "size, SHA-256, kind, input and the message each\n"
     "came from (number, Message-ID, Date, From, Subject)",
     [](CliOptions& o, const char* value) { return TakeName(o.index_path, value, "index file"); }},
    {"sync", 0, nullptr, "have each part on stable storage before it is reported saved",
     SetFlag<&CliOptions::sync>},
    {"help", 'h', nullptr, "display this help and exit", PrintHelp},
    {"version", 'V', nullptr, "output version information and exit", PrintVersion},
};

// Taken from the table, so that a new row also enlarges the getopt arrays in ParseOptions.
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];

// getopt_long's result for the long-only entry i.
constexpr int kLongOnlyBase = 256;

constexpr char kUsageLine[] =
    "Usage: korvex-cli [OPTION]... FILE...\n"
    "Extract the attachments of each FILE (a saved e-mail, news article or mbox)\n"
    "into files of their own. With FILE -, or a pipe or FIFO, the input is read\n"
    "first into an unnamed temporary file and its parts go to the current folder.\n"
    "\n";

// Ends with the sentence that introduces the kinds, so the names from KindTable have to be printed
// right after it.
constexpr char kHelpRules[] =
    "\n"
    "By default the mail rules apply: each FILE is read as a message or an mbox\n"
    "as a mail client reads it, and every attachment (a part with a file name,\n"
    "or marked as an attachment, or of a type other than text and message) is\n"
    "saved, decoded by its own transfer encoding, under the name its header\n"
    "gives it. Text bodies are not saved; files pasted into them (base64 that\n"
    "starts with a known kind) are. A part that is not saved is reported as\n"
    "skipped with its reason. The kinds known by their bytes:\n";

constexpr char kHelpTail[] =
    "\n"
    "When standard input is a terminal and --yes is not given, each part is\n"
    "offered on the terminal with its path in a line editor: Enter saves there,\n"
    "an edited path replaces it (Tab completes, ~ is $HOME; a path that cannot\n"
    "be used is asked again), an empty line always skips the part, ! saves it\n"
    "and the rest unasked, and Ctrl-D on an empty line cancels the rest of that\n"
    "FILE.\n"
    "An existing file is never replaced without --force: NAME-1.EXT, NAME-2.EXT,\n"
    "... is taken instead.\n"
    "\n"
    "Exit status:\n"
    " 0  if at least one part was saved (or listed) and nothing failed,\n"
    " 1  if no part was found and nothing failed,\n"
    " 2  if anything failed, or the command line was wrong,\n"
    " 128+N  if ended by signal N (130 for Ctrl-C).\n";

// Column where the help texts start.
constexpr int kHelpColumn = 24;

// Prints the option list from kOptions and the kinds from KindTable, so a row added to either
// shows up here by itself. Returning kExitSuccess stops the scan: arguments after --help are not
// looked at, and no file operand is asked for.
int PrintHelp(CliOptions&, const char*) {
    std::fputs(kUsageLine, stdout);
    for (const OptionEntry& entry : kOptions) {
        char names[64];
        int width;
        if (entry.short_name != 0) {
            width = std::snprintf(names, sizeof names, "  -%c, --%s", entry.short_name,
                                  entry.long_name);
        } else {
            width = std::snprintf(names, sizeof names, "      --%s", entry.long_name);
        }
        // snprintf returns the length the text would have had, even when it was cut. Without this
        // test a long name would make the remaining size wrap around and the value be written past
        // the buffer.
        if (entry.value_name && width > 0 && width < static_cast<int>(sizeof names))
            width += std::snprintf(names + width, sizeof names - static_cast<std::size_t>(width),
                                   "=%s", entry.value_name);
        std::fputs(names, stdout);
        const char* line = entry.help;
        int column = width;
        for (;;) {
            // Pads to the help column, or by one space when the names reach too far. "  -y, --yes"
            // is 11 wide and gets 13 spaces; "  -o, --output-dir=DIR" is 22 wide and gets 2.
            std::printf("%*s", column < kHelpColumn - 1 ? kHelpColumn - column : 1, "");
            const char* end = std::strchr(line, '\n');
            if (!end) {
                std::printf("%s\n", line);
                break;
            }
            // The piece ends at a line break and not at a null, so its length is passed along.
            std::printf("%.*s\n", static_cast<int>(end - line), line);
            line = end + 1;
            // The next line has no names before it, so it is padded by the full 24 spaces.
            column = 0;
        }
    }
    std::fputs(kHelpRules, stdout);
    int column = 0;
    for (const FileKind& kind : KindTable) {
        // The width counts the space printed before the name. At column 75 a name of three letters
        // needs 4, which makes 79, so it goes on a new line.
        int width = static_cast<int>(std::strlen(kind.name)) + 1;
        if (column + width > 78) {
            std::fputc('\n', stdout);
            column = 0;
        }
        std::printf(" %s", kind.name);
        column += width;
    }
    std::fputc('\n', stdout);
    std::fputs(kHelpTail, stdout);
    return kExitSuccess;
}

// A media type or pattern as --types takes it: TYPE/SUBTYPE or TYPE/*.
bool IsTypePattern(const char* item, std::size_t length) {
    // The item is a slice of the whole list and ends at a comma or the null, so the search is
    // bounded by its length. An empty item has no slash and is refused.
    const char* slash = static_cast<const char*>(std::memchr(item, '/', length));
    // Both sides of the slash need at least one character: "/png" and "image/" are refused.
    if (!slash || slash == item || slash == item + length - 1) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (item[i] <= ' ' || item[i] > '~' || (item[i] == '*' && i != length - 1)) return false;
    return true;
}

// Adds a pattern to the chosen ones; false when they are full.
bool AddTypePattern(CliOptions& o, const char* item, std::size_t length) {
    std::size_t used = std::strlen(o.type_patterns);
    std::size_t needed = (used > 0 ? 1 : 0) + length + 1;
    if (used + needed > sizeof o.type_patterns) return false;
    if (used > 0) o.type_patterns[used++] = ',';
    std::memcpy(o.type_patterns + used, item, length);
    o.type_patterns[used + length] = '\0';
    return true;
}

// --types=LIST: kind names, media types and patterns (image/*), and the
// shorthands 'classic' and 'all', any case, separated by commas; the parts
// none of them names are left out.
int ChooseTypes(CliOptions& o, const char* value) {
    // Both the kinds and the patterns start empty, so a second --types replaces the first and does
    // not add to it.
    KindSet chosen = 0;
    o.type_patterns[0] = '\0';
    const char* item = value;
    for (;;) {
        const char* end = std::strchr(item, ',');
        std::size_t length = end ? static_cast<std::size_t>(end - item) : std::strlen(item);
        // Kind names are tried first, so a name KindNamed knows is never read as a pattern or a
        // shorthand. Zero means no such kind, which is why the loops over kinds below start at 1.
        int kind = KindNamed(item, length);
        if (kind != 0) {
            chosen |= KindBit(kind);
        } else if (IsTypePattern(item, length)) {
            if (!AddTypePattern(o, item, length)) {
                std::fprintf(stderr, "%s: too many media types in --types\n", kProgramName);
                return kExitUsage;
            }
        } else if (length == 3 && strncasecmp(item, "all", 3) == 0) {
            for (int k = 1; k <= kKindCount; ++k) chosen |= KindBit(k);
            AddTypePattern(o, "*", 1);
        } else if (length == 7 && strncasecmp(item, "classic", 7) == 0) {
            for (int k = 1; k <= kKindCount; ++k)
                if (KindOf(k).classic) chosen |= KindBit(k);
        } else {
            // The whole list is refused at the first item nothing matches, so a misspelt kind
            // cannot silently leave parts out.
            std::fprintf(stderr,
                         "%s: unknown kind or media type '%.*s' in --types (see --help for the "
                         "kinds)\n",
                         kProgramName, static_cast<int>(length), item);
            return kExitUsage;
        }
        // Tested after the item was handled, so the last one is not lost. After a trailing comma
        // an empty item is still looked up.
        if (!end) break;
        item = end + 1;
    }
    // Lets ParseOptions refuse --types together with --classic once all options are read.
    o.types_given = true;
    // Stored as the complement. A list of patterns alone leaves chosen at 0, so every kind is
    // marked as not chosen and only type_patterns selects.
    o.kinds_not_chosen = ~chosen;
    return kKeepGoing;
}

int PrintVersion(CliOptions&, const char*) {
    std::printf(
        "%s (Korvex) %s\n"
        "Copyright (C) 2026 The Korvex developers.\n"
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        kProgramName, KORVEX_VERSION);
    return kExitSuccess;
}

// Adds only the pointer to --help; the cause must already have been printed, by the caller or by
// getopt_long. Returns the status so that callers can pass it straight on.
int UsageError() {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgramName);
    return kExitUsage;
}

}  // namespace

// Fills `parsed` from argv and returns kKeepGoing, or a status to exit with when the command line
// is wrong or an option such as --help has done all there is to do. On any other status than
// kKeepGoing the files and their count are not set.
int ParseOptions(int argc, char** argv, CliOptions& parsed) {
    parsed = CliOptions{};
    // The getopt tables, built from kOptions.
    option long_options[kOptionCount + 1];
    // At most a letter and a colon for each option, and the final null.
    char short_options[2 * kOptionCount + 1];
    std::size_t short_length = 0;
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionEntry& entry = kOptions[i];
        int has_arg = entry.value_name ? required_argument : no_argument;
        // An option with a letter gives that letter in both its forms. The others give 256 plus
        // their row, beyond any character: --json, in row 4, gives 260.
        int result = entry.short_name != 0 ? entry.short_name : kLongOnlyBase + i;
        long_options[i] = option{entry.long_name, has_arg, nullptr, result};
        if (entry.short_name != 0) {
            short_options[short_length++] = entry.short_name;
            if (entry.value_name) short_options[short_length++] = ':';
        }
    }
    // getopt_long finds the end of the table by this entry of zeros.
    long_options[kOptionCount] = option{nullptr, 0, nullptr, 0};
    short_options[short_length] = '\0';

    // getopt's own messages start with argv[0]: the program's name, however
    // it was started.
    char* started_as = argc > 0 ? argv[0] : nullptr;
    // A writable copy, since argv holds pointers to non-const characters. It lives only in this
    // call, so argv[0] has to be put back before returning; for that reason the loop below is left
    // by break and never by return.
    char program_name[sizeof kProgramName];
    std::memcpy(program_name, kProgramName, sizeof kProgramName);
    if (argc > 0) argv[0] = program_name;
    optind = 0;  // a full new scan, also when called again
    opterr = 1;
    int status = kKeepGoing;
    for (;;) {
        int long_index = -1;
        int result = getopt_long(argc, argv, short_options, long_options, &long_index);
        if (result == -1) break;
        if (result == '?') {  // getopt_long said why
            status = UsageError();
            break;
        }
        const OptionEntry* entry = nullptr;
        if (result >= kLongOnlyBase) {
            entry = &kOptions[result - kLongOnlyBase];
        } else {
            // Rows without a letter hold 0 here and cannot match, since no option is given 0 as
            // its result.
            for (const OptionEntry& candidate : kOptions)
                if (candidate.short_name == result) entry = &candidate;
        }
        if (!entry) {
            status = UsageError();
            break;
        }
        status = entry->apply(parsed, optarg);
        // The apply function has printed what is wrong; this adds the hint. Help and version end
        // with kExitSuccess and get no hint.
        if (status == kExitUsage) UsageError();
        if (status != kKeepGoing) break;
    }
    if (argc > 0) argv[0] = started_as;
    if (status != kKeepGoing) return status;
    if (parsed.classic && parsed.types_given) {
        std::fprintf(stderr, "%s: --types chooses kinds of the mail rules, not of --classic\n",
                     kProgramName);
        return UsageError();
    }
    if (options.list && (options.index_path || options.dedupe)) {
        std::fprintf(stderr, "%s: --%s looks at the saved files; --list saves none\n", kProgramName,
                     options.index_path ? "index" : "dedupe");
        return UsageError();
    }
    // Reached only when the scan ran to its end, so --help and --version work without a file.
    if (optind >= argc) {
        std::fprintf(stderr, "%s: missing file operand\n", kProgramName);
        return UsageError();
    }
    // By default getopt_long moves the operands behind the options, so they are found together
    // from optind on: "a -l b" gives the files a and b. The array is argv itself, not a copy.
    parsed.files = argv + optind;
    parsed.file_count = argc - optind;
    return kKeepGoing;
}
