// Runs every file of the given folders (or the given files) once through the
// fuzz target, for builds without the fuzzer: the test suite replays the
// seed corpus and every past finding this way, under whatever sanitizers the
// build has. A failed check aborts with its message.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being replayed, named when a check aborts.
const char* current_file = "";

void NameInputOnAbort(int) {
    const char prefix[] = "\nreplayed input: ";
    ssize_t ignored = write(2, prefix, sizeof prefix - 1);
    ignored = write(2, current_file, std::strlen(current_file));
    ignored = write(2, "\n", 1);
    (void)ignored;
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

std::vector<std::string> FilesOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {path};
    std::vector<std::string> files;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string file = path + "/" + entry->d_name;
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(file);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGABRT, NameInputOnAbort);
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files = FilesOf(argv[i]);
        if (files.empty()) {
            std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
            return 1;
        }
        for (const std::string& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
                return 1;
            }
            current_file = file.c_str();
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++total;
        }
    }
    std::printf("replayed %d inputs\n", total);
    return total > 0 ? 0 : 1;
}
