// Which of the two templates this program is: the windowed one (GUI
// subsystem, entry wWinMain) or the console one (console subsystem, entry
// wmain). The entry point passes it to the run sequence, which keeps it in
// launcher_state for the steps that differ between them.
#pragma once

#include <cstdint>  // uint8_t

// Zero, the state's start, is the windowed template.
enum class launcher_kind : uint8_t { windowed, console };
