#include "fuzz_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "io_thread.h"
#include "system_calls.h"
#include "yenc_sets.h"

namespace {

// The input's own name; its base name names the parts no header names.
constexpr char kInputName[] = "message.eml";

struct Folders {
    std::string root;
    std::string input_dir;  // ends in '/', as the engine's split gives it
    std::string input_path;
    std::string output_dir;  // ends in '/'
    int input_fd = -1;
};

Folders folders;
FileRunResult result;
RunSettings settings;
int ask_count = 0;

void RemoveFolders() {
    if (folders.input_fd >= 0) close(folders.input_fd);
    unlink(folders.input_path.c_str());
    rmdir(folders.input_dir.c_str());
    rmdir(folders.output_dir.c_str());
    rmdir(folders.root.c_str());
}

// Removes the folder of a process that ended without cleaning up (a fuzzer
// stopped by a signal or a finding ends at once): its input, and any
// outputs and temporary files it left.
void RemoveStaleFolder(const std::string& root) {
    for (const char* sub : {"/in", "/out"}) {
        std::string folder = root + sub;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                unlinkat(dirfd(dir), entry->d_name, 0);
            }
            closedir(dir);
        }
        rmdir(folder.c_str());
    }
    rmdir(root.c_str());
}

void RemoveFoldersOfEndedProcesses(const std::string& parent) {
    DIR* dir = opendir(parent.c_str());
    if (!dir) return;
    constexpr char kPrefix[] = "korvex-fuzz-";
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(entry->d_name + sizeof kPrefix - 1, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        RemoveStaleFolder(parent + "/" + entry->d_name);
    }
    closedir(dir);
}

// A private folder on a memory file system (so that millions of runs do not
// wear a disk), named after this process, with the input in one subfolder
// and the outputs in another.
void MakeFolders() {
    if (!folders.root.empty()) return;
    std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    RemoveFoldersOfEndedProcesses(parent);
    folders.root = parent + "/korvex-fuzz-" + std::to_string(getpid());
    RemoveStaleFolder(folders.root);
    folders.input_dir = folders.root + "/in/";
    folders.output_dir = folders.root + "/out/";
    folders.input_path = folders.input_dir + kInputName;
    if (mkdir(folders.root.c_str(), 0700) != 0 || mkdir(folders.input_dir.c_str(), 0700) != 0 ||
        mkdir(folders.output_dir.c_str(), 0700) != 0)
        FuzzFailure("cannot create the private folders", folders.root.c_str());
    folders.input_fd =
        open(folders.input_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (folders.input_fd < 0)
        FuzzFailure("cannot create the input file", folders.input_path.c_str());
    std::atexit(RemoveFolders);
}

// An input in memory: the descriptor the engine is handed stands for no open
// file (no real descriptor is that large); the system call table serves its
// reads and its status from the fuzzer's bytes, and makes every temporary
// file (an enclosed message decoded, a yEnc set's spool) a memory file.
// Every other call is the system's own.
constexpr int kMemoryInputFd = 1 << 30;
const std::uint8_t* memory_input = nullptr;
std::size_t memory_input_size = 0;

ssize_t MemoryInputPread(int fd, void* buffer, std::size_t length, off_t offset) {
    if (fd != kMemoryInputFd) return pread(fd, buffer, length, offset);
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    auto at = static_cast<std::size_t>(offset);
    if (at >= memory_input_size) return 0;
    std::size_t take = std::min(length, memory_input_size - at);
    std::memcpy(buffer, memory_input + at, take);
    return static_cast<ssize_t>(take);
}

int MemoryInputFstat(int fd, struct stat* st) {
    if (fd != kMemoryInputFd) return fstat(fd, st);
    *st = {};
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(memory_input_size);
    st->st_dev = 1;
    st->st_ino = 1;
    return 0;
}

int MemoryInputClose(int fd) {
    return fd == kMemoryInputFd ? 0 : close(fd);
}

int MemoryTemporaryOpenat(int folder, const char* name, int flags, mode_t mode) {
    if (folder == AT_FDCWD && (flags & O_TMPFILE) == O_TMPFILE)
        return memfd_create("korvex-fuzz-temporary", MFD_CLOEXEC);
    return openat(folder, name, flags, mode);
}

// Installed once and kept: the reader thread reads the table too.
void UseMemoryInput(const std::uint8_t* data, std::size_t size) {
    static const SystemCalls calls = [] {
        SystemCalls table{};
        table.openat = MemoryTemporaryOpenat;
        table.pread = MemoryInputPread;
        table.fstat = MemoryInputFstat;
        table.close = MemoryInputClose;
        return table;
    }();
    static const bool installed = [] {
        UseSystemCalls(&calls);
        return true;
    }();
    (void)installed;
    memory_input = data;
    memory_input_size = size;
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(folders.input_fd, 0) != 0) FuzzFailure("cannot empty the input file");
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(folders.input_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) FuzzFailure("cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
}

std::string OutputPath(int index) {
    return folders.output_dir + std::to_string(index);
}

// Reads back and removes the file of part `index`.
bool TakeOutput(int index, std::string& bytes) {
    std::string path = OutputPath(index);
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) FuzzFailure("cannot read an output back", path.c_str());
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    unlink(path.c_str());
    return true;
}

// Anything still in the output folder after the outputs were taken is left
// over: a temporary file that was not removed, or a file written elsewhere.
void CheckOutputFolderEmpty() {
    DIR* dir = opendir(folders.output_dir.c_str());
    if (!dir) FuzzFailure("cannot list the output folder");
    std::string left;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        left = entry->d_name;
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
    if (!left.empty()) FuzzFailure("file left in the output folder", left.c_str());
}

void Record(char kind, int number, const char* text) {
    bool shown = !settings.progress_only_calls || (kind != 'P' && kind != 'U');
    result.calls.push_back(HostCall{kind, number, app.progress, app.char_count,
                                    shown ? app.output.bytes : kOutputBytesNotShown,
                                    text ? text : ""});
}

// The same call, but for an output size one of the runs was not shown.
bool SameCall(const HostCall& a, const HostCall& b) {
    if (a.output_bytes == kOutputBytesNotShown || b.output_bytes == kOutputBytesNotShown) {
        HostCall c = b;
        c.output_bytes = a.output_bytes;
        return a == c;
    }
    return a == b;
}

// In memory: the part that just ended is still whole in the output buffer.
void TakeOutputFromBuffer() {
    if (settings.real_files || ask_count == 0) return;
    std::size_t index = static_cast<std::size_t>(ask_count - 1);
    if (result.output_present[index]) return;
    FUZZ_CHECK(app.output.fill == app.output.bytes, "output buffer flushed: input too large");
    result.outputs[index].assign(reinterpret_cast<const char*>(app.output.data), app.output.fill);
    result.output_present[index] = true;
}

// A quote never reaches a classic name; in a mail name it is a character
// of the MIME quoted string, harmless in a file name.
bool IsPlainNameByte(unsigned char c) {
    if (c == '"') return app.rules == kMailRules;
    return c != '/' && c != '\\' && c >= 0x20 && c != 0x7F;
}

// A name of the mail rules: at most 255 bytes of valid UTF-8, and no C1
// control character in it.
void CheckMailName(const char* name, const char* detail) {
    std::size_t length = std::strlen(name);
    FUZZ_CHECK(length <= 255, detail);
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < length;) {
        std::size_t sequence = OracleUtf8Length(bytes + i, length - i);
        FUZZ_CHECK(sequence != 0, detail);
        i += sequence;
    }
    for (std::size_t i = 0; i + 1 < length; ++i)
        FUZZ_CHECK(!(name[i] == '\xC2' && static_cast<unsigned char>(name[i + 1]) <= 0x9F), detail);
}

// A proposal names a file directly inside the input's folder, by a name
// that no shell, terminal or path parser can take for anything else.
void CheckProposal(const char* proposal, std::size_t capacity, const char* initial_dir) {
    std::size_t length = strnlen(proposal, capacity);
    FUZZ_CHECK(length < capacity, "proposal not terminated within its buffer");
    FUZZ_CHECK(folders.input_dir == initial_dir, initial_dir);
    FUZZ_CHECK(std::strncmp(proposal, initial_dir, std::strlen(initial_dir)) == 0, proposal);
    const char* name = proposal + std::strlen(initial_dir);
    FUZZ_CHECK(name[0] != '\0', proposal);
    FUZZ_CHECK(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0, proposal);
    for (const char* p = name; *p; ++p)
        FUZZ_CHECK(IsPlainNameByte(static_cast<unsigned char>(*p)), proposal);
    if (app.rules == kMailRules) CheckMailName(name, proposal);
}

bool IsAlphabetChar(std::uint8_t byte) {
    unsigned char c = byte & 0x7F;
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::uint32_t HashOf(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// The length of the valid UTF-8 sequence at `p`, or 0.
std::size_t OracleUtf8Length(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t need = c >= 0xC2 && c <= 0xDF   ? 2
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    if (need == 0 || left < need) return 0;
    for (std::size_t i = 1; i < need; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    unsigned code = c & (0x7F >> need);
    for (std::size_t i = 1; i < need; ++i) code = (code << 6) | (p[i] & 0x3F);
    static const unsigned kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return need;
}

[[noreturn]] void FuzzFailure(const char* what, const char* detail) {
    std::fprintf(stderr, "korvex fuzz: %s", what);
    if (detail && *detail) {
        std::fprintf(stderr, " [");
        for (const char* p = detail; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c < 0x7F)
                std::fputc(c, stderr);
            else
                std::fprintf(stderr, "\\x%02x", c);
        }
        std::fprintf(stderr, "]");
    }
    std::fprintf(stderr, "\n%s", DescribeFileRun(result).c_str());
    std::abort();
}

// The six host operations: record, check, accept.

void ReportMessage(int id, const char* caption) {
    Record('M', id, caption);
}

bool AskSavePath(int part_type, char* path, std::size_t capacity, const char* initial_dir) {
    if (app.rules == kMailRules) {
        // No kind known by its bytes (a media type instead), or a kind that
        // was chosen, with its own Save As entry (or none).
        FUZZ_CHECK(app.part_kind >= 0 && app.part_kind <= kKindCount, "kind out of range");
        if (app.part_kind == 0) {
            FUZZ_CHECK(app.part_type[0] != '\0', "a part of no kind without a media type");
            FUZZ_CHECK(part_type == 0, "Save As entry for a part of no kind");
        } else {
            FUZZ_CHECK(app.type_patterns[0] != '\0' ||
                           (app.kinds_not_chosen & KindBit(app.part_kind)) == 0,
                       "kind not chosen");
            FUZZ_CHECK(part_type == KindOf(app.part_kind).save_as_type,
                       "Save As entry not the kind's");
        }
        result.kinds.push_back(app.part_kind);
    } else {
        FUZZ_CHECK(part_type >= 1 && part_type <= 8, "part type out of range");
    }
    CheckProposal(path, capacity, initial_dir);
    Record('A', part_type, path);
    result.outputs.emplace_back();
    result.output_present.push_back(false);
    std::string chosen = OutputPath(++ask_count);
    FUZZ_CHECK(chosen.size() < capacity, "output path does not fit");
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return true;
}

void ShowDecodingTitle(const char* name) {
    Record('T', 0, name);
}

void RestoreTitle() {
    TakeOutputFromBuffer();
    Record('R', 0, nullptr);
}

void RepaintProgress(bool erase) {
    Record('P', erase ? 1 : 0, nullptr);
}

void PumpOneMessage() {
    Record('U', 0, nullptr);
}

RunSettings SettingsFor(const std::uint8_t* data, std::size_t size) {
    static const bool always_real_files = [] {
        const char* value = std::getenv("KORVEX_FUZZ_REAL_FILES");
        return value && std::strcmp(value, "1") == 0;
    }();
    std::uint32_t hash = HashOf(data, size);
    RunSettings chosen;
    if (hash % 4 == 1) chosen.input_block = 16 + (hash >> 8) % 240;
    chosen.real_files = always_real_files || (hash >> 1) % 32 == 0;
    if (chosen.real_files) chosen.output_block = 1 + (hash >> 16) % 100;
    chosen.overlap_every_block = (hash >> 12) % 2 == 0;
    chosen.progress_only_calls = (hash >> 20) % 2 == 0;
    return chosen;
}

const FileRunResult& RunFuzzInput(const std::uint8_t* data, std::size_t size,
                                  const RunSettings& run_settings) {
    MakeFolders();
    if (run_settings.memory_input)
        UseMemoryInput(data, size);
    else
        WriteInput(data, size);
    settings = run_settings;
    ForgetFuzzRun();
    ask_count = 0;
    app = AppState{};
    app.discard_output = settings.real_files ? 0 : 1;
    app.calls_see_progress_only = settings.progress_only_calls ? 1 : 0;
    // Half the inputs run under the mail rules, a quarter of those with some
    // kinds left out; both picked by the input, like the settings.
    std::uint32_t hash = HashOf(data, size);
    app.rules = settings.mail_rules_only || (hash >> 24) % 2 ? kMailRules : kClassicRules;
    if ((hash >> 25) % 4 == 0) app.kinds_not_chosen = std::uint64_t{hash} * 0x9E3779B97F4A7C15u;
    InputSetBlockSize(settings.input_block);
    OutputSetBlockSize(settings.real_files ? settings.output_block : 0);
    SetSmallestOverlappedBlock(settings.overlap_every_block ? 1 : 0);
    if (settings.memory_input)
        RunOpenFile(kMemoryInputFd, folders.input_path.c_str());
    else
        RunFile(folders.input_path.c_str());
    InputSetBlockSize(0);
    OutputSetBlockSize(0);
    SetSmallestOverlappedBlock(0);

    FUZZ_CHECK(!app.input.is_open, "input left open");
    FUZZ_CHECK(!app.output.is_open, "output left open");
    result.stop = app.stop;
    result.busy = app.busy;
    result.input_open = app.input_open;
    result.part_decoded = app.part_decoded;
    result.progress = app.progress;
    if (settings.real_files) {
        for (int i = 1; i <= ask_count; ++i) {
            std::size_t index = static_cast<std::size_t>(i - 1);
            result.output_present[index] = TakeOutput(i, result.outputs[index]);
        }
        CheckOutputFolderEmpty();
    }
    return result;
}

void ForgetFuzzRun() {
    // The record keeps its room from run to run: fewer allocations, and an
    // execution still frees every block it allocates.
    result.calls.clear();
    result.outputs.clear();
    result.output_present.clear();
    result.kinds.clear();
    result.stop = result.busy = result.input_open = result.part_decoded = result.progress = 0;
}

void CheckFileRun(const std::uint8_t* data, std::size_t size, const FileRunResult& run) {
    FUZZ_CHECK(run.stop == 1 && run.busy == 0 && run.input_open == 0, "run did not end closed");
    int asks = 0, titles = 0, restores = 0, messages = 0;
    std::vector<bool> damaged(run.outputs.size(), false);
    for (const HostCall& call : run.calls) {
        FUZZ_CHECK(call.progress >= 0 && call.progress <= kFullProgress, "progress out of range");
        switch (call.kind) {
            case 'A':
                ++asks;
                break;
            case 'T':
                ++titles;
                FUZZ_CHECK(call.text == kInputName, call.text.c_str());
                break;
            case 'R':
                ++restores;
                break;
            case 'M':
                // The mail rules name the named parts they skip.
                if (call.number == IDS_PART_SKIPPED_NOT_CHOSEN ||
                    call.number == IDS_PART_SKIPPED_UNRECOGNISED ||
                    call.number == IDS_PART_SKIPPED_SIGNATURE ||
                    call.number == IDS_PART_SKIPPED_EMPTY) {
                    FUZZ_CHECK(app.rules == kMailRules, "a skipped part under the classic rules");
                    FUZZ_CHECK(!call.text.empty(), "a skipped part without a name");
                    for (unsigned char c : call.text)
                        FUZZ_CHECK(IsPlainNameByte(c), call.text.c_str());
                    CheckMailName(call.text.c_str(), call.text.c_str());
                    break;
                }
                // A block saved that failed its checks (a yEnc CRC or size)
                // is named by the path it was saved under, once it ended.
                if (call.number == IDS_PART_CHECK_FAILED) {
                    FUZZ_CHECK(app.rules == kMailRules, "a block checked under the classic rules");
                    FUZZ_CHECK(asks > 0 && call.text == OutputPath(asks), call.text.c_str());
                    FUZZ_CHECK(restores == asks, "a block's check reported before it ended");
                    if (static_cast<std::size_t>(asks) <= damaged.size()) damaged[asks - 1] = true;
                    break;
                }
                ++messages;
                // With every proposal accepted and a file system with room,
                // the only message a run can end with is that it found nothing.
                FUZZ_CHECK(call.number == IDS_NO_DATA, call.text.c_str());
                FUZZ_CHECK(call.text == folders.input_path, call.text.c_str());
                break;
            default:
                break;
        }
    }
    FUZZ_CHECK(titles == asks && restores == asks, "title not shown and restored once per part");
    FUZZ_CHECK(messages == (asks == 0 ? 1 : 0), "\"No Data to Decode\" iff no part was found");
    FUZZ_CHECK(run.progress == (asks == 0 ? 0 : kFullProgress), "bar not full after the parts");

    std::size_t alphabet = 0;
    for (std::size_t i = 0; i < size; ++i) alphabet += IsAlphabetChar(data[i]);
    std::size_t written = 0;
    std::size_t zeros_of_damaged = 0;
    std::size_t zeros_of_others = 0;
    for (std::size_t i = 0; i < run.outputs.size(); ++i) {
        FUZZ_CHECK(run.output_present[i], "a part's file is missing");
        const std::string& bytes = run.outputs[i];
        std::size_t zeros = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
        if (app.rules == kMailRules) {
            written += bytes.size() - zeros;
            (damaged[i] ? zeros_of_damaged : zeros_of_others) += zeros;
        } else {
            written += bytes.size();
        }
    }
    // Classic rules: six bits per alphabet character at most, nothing
    // invented, nothing written twice. The mail rules save raw and
    // quoted-printable parts too, each byte of the input at most once, so
    // the bytes other than zeros are bounded by the input. Zeros may be
    // more: a uuencoded line shorter than its count says is read as if a
    // transport had eaten its trailing blanks (`M` alone stands for 45
    // zeros), and a yEnc set saved incomplete holds
    // zeros in place of the parts that did not come, at most as many for
    // each as the longest part held.
    if (app.rules == kMailRules) {
        FUZZ_CHECK(written <= size, "more output than the input holds");
        FUZZ_CHECK(zeros_of_others <= 45 * size,
                   "more zeros than the input's uuencoded lines stand for");
        FUZZ_CHECK(zeros_of_damaged <= std::uint64_t{kYencSetPartLimit} * size,
                   "more zeros than the parts of the input's yEnc sets stand for");
    } else {
        FUZZ_CHECK(written * 8 <= alphabet * 6, "more output than the input's base64 holds");
    }
    // Under the mail rules a part of a kind is a body whose first bytes
    // showed that kind, and is of that kind; a part of none is not empty.
    for (std::size_t i = 0; i < run.kinds.size() && i < run.outputs.size(); ++i) {
        const std::string& bytes = run.outputs[i];
        FUZZ_CHECK(!bytes.empty() || run.kinds[i] == 0, "an empty part of a kind saved");
        if (run.kinds[i] == 0) continue;
        int kind = MatchKind(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        FUZZ_CHECK(kind == run.kinds[i], "a mail part not of the kind its start showed");
    }
}

std::string DescribeFileRun(const FileRunResult& run) {
    std::string text;
    for (const HostCall& call : run.calls) {
        if (call.kind == 'U') continue;
        text += call.kind;
        text += ' ' + std::to_string(call.number) + ' ' + std::to_string(call.progress) + ' ';
        for (unsigned char c : call.text) {
            if (c >= 0x20 && c < 0x7F) {
                text += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                text += hex;
            }
        }
        text += '\n';
    }
    for (std::size_t i = 0; i < run.outputs.size(); ++i)
        text += "output " + std::to_string(i + 1) + ": " + std::to_string(run.outputs[i].size()) +
                " bytes\n";
    return text;
}

namespace {

std::string DescribeCall(const char* which, const HostCall& call) {
    return std::string(which) + ": " + call.kind + ' ' + std::to_string(call.number) +
           " progress " + std::to_string(call.progress) + " chars " +
           std::to_string(call.char_count) + " bytes " + std::to_string(call.output_bytes) + ' ' +
           call.text;
}

}  // namespace

void CompareFileRuns(const FileRunResult& first, const char* first_name,
                     const FileRunResult& second, const char* second_name,
                     const std::string& which) {
    std::size_t common = std::min(first.calls.size(), second.calls.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (SameCall(first.calls[i], second.calls[i])) continue;
        std::string detail = which + "call " + std::to_string(i) + "; " +
                             DescribeCall(first_name, first.calls[i]) + "; " +
                             DescribeCall(second_name, second.calls[i]);
        FuzzFailure("host calls differ", detail.c_str());
    }
    if (first.calls.size() != second.calls.size()) {
        std::string detail = which + first_name + " " + std::to_string(first.calls.size()) + ", " +
                             second_name + " " + std::to_string(second.calls.size());
        FuzzFailure("number of host calls differs", detail.c_str());
    }
    for (std::size_t i = 0; i < first.outputs.size() && i < second.outputs.size(); ++i) {
        const std::string& want = first.outputs[i];
        const std::string& got = second.outputs[i];
        if (want == got) continue;
        std::size_t at = 0;
        while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
        std::string detail = which + "part " + std::to_string(i + 1) + ": " + first_name + " " +
                             std::to_string(want.size()) + " bytes, " + second_name + " " +
                             std::to_string(got.size()) + " bytes, first difference at " +
                             std::to_string(at);
        FuzzFailure("output bytes differ", detail.c_str());
    }
    FUZZ_CHECK(first.output_present == second.output_present, which.c_str());
    FUZZ_CHECK(first.kinds == second.kinds, which.c_str());
    FUZZ_CHECK(first.stop == second.stop && first.busy == second.busy &&
                   first.input_open == second.input_open &&
                   first.part_decoded == second.part_decoded && first.progress == second.progress,
               which.c_str());
}

std::string DescribeSettings(const RunSettings& run) {
    return "input block " + std::to_string(run.input_block) + ", output block " +
           std::to_string(run.output_block) + (run.real_files ? ", files" : ", memory") +
           (run.memory_input ? ", input in memory" : "") +
           (run.overlap_every_block ? ", every block overlapped" : "") +
           (run.progress_only_calls ? ", calls see the progress only" : "") + "; ";
}
