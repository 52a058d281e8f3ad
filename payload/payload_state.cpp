// The storage of the payload's state.
#include "payload/payload_state.h"

payload_state_record payload_state;
