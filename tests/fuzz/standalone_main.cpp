// Runs a fuzz target over every file of the directories or files given, so the
// corpus doubles as a regression test in builds without libFuzzer.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Returns 1 only when the file cannot be opened. A target reports a broken rule by calling abort,
// which ends the whole run, so its return value is not looked at.
static int run_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        perror(path.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    // An int keeps the byte 0xff, read as 255, apart from EOF, which is negative.
    int c;
    while ((c = getc(f)) != EOF)
        data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

int main(int argc, char **argv)
{
    int failures = 0, inputs = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        // A path that cannot be examined ends the run at once, while a file that cannot be opened
        // only adds to failures.
        if (stat(argv[i], &st) != 0) {
            perror(argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += run_file(argv[i]);
            inputs++;
            continue;
        }
        DIR *dir = opendir(argv[i]);
        while (struct dirent *entry = readdir(dir)) {
            // Passes over "." and ".." along with hidden files.
            if (entry->d_name[0] == '.')
                continue;
            failures += run_file(std::string(argv[i]) + "/" + entry->d_name);
            inputs++;
        }
        closedir(dir);
    }
    printf("%d inputs run\n", inputs);
    return failures ? 1 : 0;
}
