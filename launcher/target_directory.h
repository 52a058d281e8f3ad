// The unpack directory: target_dir from its template, and the first
// instance's creation of it, exclusive and open to the token's user alone.
#pragma once

inline constexpr char16_t target_template[] = u"{TEMP}\\onefile_{PID}_{TIME}";

// Expands target_template into target_dir. The expansion is made in a
// buffer of its own and copied in whole, so that target_dir never holds part
// of a path. Answers false, target_dir untouched, when it fails in the way
// that the Expansion failure reports.
bool expand_target_dir();

// Makes the parents of target_dir, then target_dir itself, which must not
// exist yet, with a protected DACL that gives full control to the token's
// user (and AppContainer) alone and that everything below inherits, and,
// for an elevated token or one above medium integrity, a mandatory label at
// the token's level with no-write-up, inherited as well. A name
// already taken gets a new {TIME} and another try, a few times; then, or on
// any other error, the Unpack directory failure.
void create_target_dir();
