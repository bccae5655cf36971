/*
 * Refuses settings whose files would destroy one another or could not be written. Each check
 * returns true to go on, or false with one line in error. outputs_apart gathers the run's files
 * through identify, compares them in pairs with same_file and tests their names with f12_name.
 * Existing files are matched by device and inode, so links and different spellings of a path count
 * as one file. The checks only look: they create and change nothing.
 */
#include "platform/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/hardware/adc/adc.h"

namespace {
// The folder a path names its file in.
std::string folder_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    // "a.png" gives ".", "/a.png" gives "/" and "out/a.png" gives "out".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

// One file a run reads or writes, and how it is known: by device and inode
// once it exists, else by its folder's and its own name.
struct run_file {
    std::string what;  // for the message: the setting that names it
    std::string path;
    bool input = false;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // for a file not there yet: folder device:inode/name
};

std::string base_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Known by the folder it is in: two spellings of one folder are one folder.
std::string folder_key(const std::string& folder) {
    struct stat st;
    // A folder that cannot be looked up is known by its spelling alone; the "?" keeps it apart
    // from every device:inode key.
    if (stat(folder.c_str(), &st) != 0) return "?" + folder;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A character device comes back with exists false and name empty, which same_file never matches,
// so two outputs may both go to /dev/null.
run_file identify(const std::string& what, const std::string& path, bool input) {
    run_file f;
    f.what = what;
    f.path = path;
    f.input = input;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // Devices such as /dev/null are no file to destroy.
        if (S_ISCHR(st.st_mode)) return f;
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    } else {
        // Keyed by folder rather than by path, so "a.png" and "./a.png" match before either file
        // exists.
        f.name = folder_key(folder_of(path)) + "/" + base_of(path);
    }
    return f;
}

bool same_file(const run_file& a, const run_file& b) {
    if (a.path.empty() || b.path.empty() || a.exists != b.exists) return false;
    // Inode numbers are unique only within one device, so both must agree.
    return a.exists ? a.dev == b.dev && a.ino == b.ino : !a.name.empty() && a.name == b.name;
}

// F12 in a window writes pyrlan-YYYYMMDD-HHMMSS.png into the current folder.
bool f12_name(const run_file& f) {
    const std::string b = base_of(f.path);
    // 7 for the prefix, 8 digits, a dash at index 15, 6 digits and 4 for the extension make 26;
    // the length test comes first, so the indexing below stays in range.
    if (b.size() != 26 || b.compare(0, 7, "pyrlan-") != 0 || b[15] != '-' || b.compare(22, 4, ".png") != 0)
        return false;
    for (size_t i : {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21})
        if (b[i] < '0' || b[i] > '9') return false;
    return folder_key(folder_of(f.path)) == folder_key(".");
}
}  // namespace

bool folder_writable(const char* name, const char* path, std::string& error) {
    const std::string folder = folder_of(path);
    struct stat st;
    // Only the folder is tested; the file itself may not be there yet.
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK) == 0) return true;
    error = bad_setting(name, path, ("the folder " + folder + " is not there, not a folder or not writable").c_str());
    return false;
}

bool not_the_source(const char* name, const char* path, const std::string& adc, const char* consequence,
                    std::string& error) {
    struct stat written, source;
    const std::string read = adc_setting_file(adc);
    // If either file cannot be looked up the check passes: a file not there yet cannot be the one
    // being read.
    if (!read.empty() && stat(path, &written) == 0 && stat(read.c_str(), &source) == 0 &&
        written.st_dev == source.st_dev && written.st_ino == source.st_ino) {
        error = std::string("pyrlan: ") + name + "=\"" + path + "\" is the file PYRLAN_ADC=\"" + adc +
                "\" reads, and " + consequence;
        return false;
    }
    return true;
}

bool snapshot_files_replaceable(const char* path, std::string& error) {
    // The last four characters are taken as the extension without a test, so the caller must pass
    // a path that has one: "out.png" gives "out.txt".
    const std::string png = path, txt = png.substr(0, png.size() - 4) + ".txt";
    for (const std::string& p : {png, txt}) {
        struct stat st;
        // A name with nothing behind it fails stat and so passes, as does a character device.
        if (stat(p.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode))) {
            error = bad_setting("PYRLAN_SNAPSHOT", path,
                                (p + " is a FIFO, socket or disk device; name a file, new or to be replaced").c_str());
            return false;
        }
    }
    return true;
}

bool outputs_apart(const std::string& adc, const std::string& record, const std::string& movie,
                   const std::string& snapshot, bool window_possible, std::string& error) {
    std::vector<run_file> files;
    // The input is the only entry marked as one, and goes in first; an empty name means the ADC
    // setting reads no file.
    if (const std::string in = adc_setting_file(adc); !in.empty())
        files.push_back(identify("PYRLAN_ADC=\"" + adc + "\"", in, true));
    if (!record.empty()) files.push_back(identify("PYRLAN_RECORD=\"" + record + "\"", record, false));
    if (!movie.empty()) files.push_back(identify("PYRLAN_MOVIE=\"" + movie + "\"", movie, false));
    if (!snapshot.empty()) {
        files.push_back(identify("PYRLAN_SNAPSHOT=\"" + snapshot + "\"", snapshot, false));
        const std::string txt = snapshot.substr(0, snapshot.size() - 4) + ".txt";
        files.push_back(identify("the text layer " + txt + " of PYRLAN_SNAPSHOT=\"" + snapshot + "\"", txt, false));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // Starting at i + 1 tests each pair once and never a file against itself.
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (!same_file(files[i], files[j])) continue;
            // Puts the file being written in a and the input, if the pair has one, in b, so the
            // message names the setting that would do the damage first.
            const run_file& a = files[i].input ? files[j] : files[i];
            const run_file& b = files[i].input ? files[i] : files[j];
            error = "pyrlan: " + a.what + (b.input ? " is the file " + b.what + " reads" : " and " + b.what +
                    " are one file") + "; the run would destroy " + (b.input ? "its input" : "one with the other") +
                    ", so give each a file of its own";
            return false;
        }
        // Tested only where a window may open, since F12 screenshots come from there.
        if (window_possible && f12_name(files[i])) {
            error = "pyrlan: " + files[i].what +
                    " is named as F12 names its screenshots in the current folder, which would replace it; "
                    "give it another name";
            return false;
        }
    }
    return true;
}
