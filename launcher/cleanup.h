// Shutdown and clean-up: the child's end and the removal of target_dir, at
// the end of a run and on console control events.
#pragma once

#include <cstdint>  // uint32_t

// Ends a lingering child (after the grace period) and, when armed, removes
// target_dir with the bounded removal (removal/remove_tree.h).
// Always returns; reports nothing.
void run_cleanup();

// The console control handler. In the console template, Ctrl+C and
// Ctrl+Break belong to the application: the first instance answers 1 (TRUE)
// and does nothing, the nested instance answers 0 (FALSE) and does nothing.
// Otherwise it cleans up for the events that end the process and answers 0
// (FALSE) for every event.
int console_event_handler(uint32_t ctrl_type);

// In the windowed template, which has no console to receive the log-off and
// shut-down events: starts the session window (platform/desktop.h), whose
// end of the session runs run_cleanup as the handler does. Called once the
// child runs; the window comes half a second later and only while the child
// is still awaited, so that neither start-up nor a short run's exit pays for
// user32. Reports nothing: a window that cannot be had leaves the run as it
// was.
void watch_session_end();
// For the windowed template's first instance, which watches the session
// once the child runs: what that watch loads later that must not meet a
// console handler, loaded before the handler is registered.
void prepare_session_watch();
