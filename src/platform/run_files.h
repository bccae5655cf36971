// The files a run reads and writes, checked at power-on, before anything is
// written: each error is one line naming the setting and what is accepted.
#pragma once
#include <string>

// The one line that refuses a setting's value and says what is accepted.
inline std::string bad_setting(const char* name, const char* value, const char* accepted) {
    return std::string("pyrlan: ") + name + "=\"" + value + "\" is not valid; " + accepted;
}

// The folder a file is to be written in must be a writable folder.
bool folder_writable(const char* name, const char* path, std::string& error);
// Writing over the file being read would destroy it as it plays.
bool not_the_source(const char* name, const char* path, const std::string& adc, const char* consequence,
                    std::string& error);
// A snapshot is replaced whole at the end, so what stands at its names must be
// a file (or nothing yet); a FIFO would hold the end until something read it.
bool snapshot_files_replaceable(const char* path, std::string& error);
// No two of the files a run reads and writes may be one file: a write over
// the input destroys it as it plays, and two outputs in one file leave neither.
// Empty paths name no file; a window's F12 screenshots count where one may open.
bool outputs_apart(const std::string& adc, const std::string& record, const std::string& movie,
                   const std::string& snapshot, bool window_possible, std::string& error);
