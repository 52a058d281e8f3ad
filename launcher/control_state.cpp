// The storage of the launcher control's state.
#include "launcher/control_state.h"

control_state_record control_state;
