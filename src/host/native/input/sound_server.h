// Whether the sound server live input would go through answers at all. A
// stopped or hung PulseAudio (or PipeWire's) accepts a connection and then
// says nothing, and SDL would wait on it for half a minute.
#pragma once
#include <string>

enum class server_answer { answered, none_there, silent };

// Asks the default server for a connection, waiting at most timeout_ms; where
// is set to the server's address as the client library names it.
server_answer probe_sound_server(int timeout_ms, std::string& where);
