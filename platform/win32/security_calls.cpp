// Only Win32 specific code: the security calls, bound once.
#include "platform/win32/security_calls.h"

// Binds `name` of `module`; false when the module lacks it.
template <typename function_type>
static bool bind(HMODULE module, const char* name, function_type* function) {
    // Through void*: FARPROC is a placeholder type, not the function's own.
    *function = reinterpret_cast<function_type>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    // GetProcAddress gives null for a missing name, and that null is stored over whatever the
    // field held, so a failed bind leaves no old pointer behind.
    return *function != nullptr;
}

// The chain stops at the first name the module lacks, so after false the table may be filled only
// in part and must not be used. A null module fails before any lookup.
static bool bind_all(HMODULE module, win_security_calls* calls) {
    return module && bind(module, "OpenProcessToken", &calls->open_process_token) &&
           bind(module, "GetTokenInformation", &calls->get_token_information) &&
           bind(module, "IsValidSid", &calls->is_valid_sid) && bind(module, "CopySid", &calls->copy_sid) &&
           bind(module, "EqualSid", &calls->equal_sid) && bind(module, "InitializeSid", &calls->initialize_sid) &&
           bind(module, "GetSidSubAuthority", &calls->get_sid_sub_authority) &&
           bind(module, "GetSidSubAuthorityCount", &calls->get_sid_sub_authority_count) &&
           bind(module, "IsWellKnownSid", &calls->is_well_known_sid) &&
           bind(module, "InitializeAcl", &calls->initialize_acl) &&
           bind(module, "AddAccessAllowedAceEx", &calls->add_access_allowed_ace_ex) &&
           bind(module, "AddMandatoryAce", &calls->add_mandatory_ace) && bind(module, "GetAce", &calls->get_ace) &&
           bind(module, "InitializeSecurityDescriptor", &calls->initialize_security_descriptor) &&
           bind(module, "SetSecurityDescriptorOwner", &calls->set_security_descriptor_owner) &&
           bind(module, "SetSecurityDescriptorDacl", &calls->set_security_descriptor_dacl) &&
           bind(module, "SetSecurityDescriptorSacl", &calls->set_security_descriptor_sacl) &&
           bind(module, "SetSecurityDescriptorControl", &calls->set_security_descriptor_control) &&
           bind(module, "GetKernelObjectSecurity", &calls->get_kernel_object_security) &&
           bind(module, "GetSecurityDescriptorOwner", &calls->get_security_descriptor_owner) &&
           bind(module, "GetSecurityDescriptorDacl", &calls->get_security_descriptor_dacl) &&
           bind(module, "GetSecurityDescriptorSacl", &calls->get_security_descriptor_sacl) &&
           bind(module, "RegGetValueW", &calls->reg_get_value_w);
}

// The pointers in `calls` may be used only when `bound` is true.
struct bound_calls {
    win_security_calls calls;
    bool bound;
};

// ADVAPI32 is a known DLL: it is always the system's own.
static bound_calls bind_calls() {
    bound_calls result = {};
    // The second attempt starts again from the first field, so a table that counts as bound holds
    // pointers from one module only. Neither module is released here, since the pointers must stay
    // valid as long as the process runs.
    result.bound = bind_all(GetModuleHandleW(L"kernelbase.dll"), &result.calls) ||
                   bind_all(LoadLibraryW(L"advapi32.dll"), &result.calls);
    return result;
}

const win_security_calls* win_security() {
    // Bound once, also when the console handler's thread comes first.
    static const bound_calls bound = bind_calls();
    // A failed binding is kept too and not tried again. The last error belongs to the calling
    // thread and may have changed since, so each call sets it anew.
    if (!bound.bound) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return &bound.calls;
}

// The opening runs once but its result is handed out many times, so the error is kept beside the
// handle for the later calls.
struct opened_token {
    HANDLE token;
    DWORD error;  // why there is none
};

static opened_token open_process_token() {
    const win_security_calls* calls = win_security();
    opened_token opened = {nullptr, ERROR_SUCCESS};
    // Without the table the call is skipped, and GetLastError below picks up the
    // ERROR_PROC_NOT_FOUND that win_security has just set.
    if (!calls || !calls->open_process_token(GetCurrentProcess(), TOKEN_QUERY, &opened.token)) {
        opened.token = nullptr;
        opened.error = GetLastError();
    }
    return opened;
}

// All callers share this one handle. None may close it, as the static would go on handing out the
// closed value.
HANDLE win_process_token() {
    static const opened_token opened = open_process_token();
    if (!opened.token) SetLastError(opened.error);
    return opened.token;
}

bool win_copy_sid(const win_security_calls* calls, os_sid* sid, PSID source) {
    if (!source || !calls->is_valid_sid(source)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    // The capacity bounds the write: a SID longer than os_sid_capacity bytes makes CopySid fail,
    // and the last error is then its own.
    return calls->copy_sid(os_sid_capacity, sid->bytes, source) != 0;
}

bool win_integrity_level(const win_security_calls* calls, PSID sid, uint32_t* level) {
    // The count must be tested before 1 is taken from it, as 0 - 1u would wrap to index
    // 4294967295. For S-1-16-8192 the count is 1, so index 0 gives level 8192.
    if (!sid || !calls->is_valid_sid(sid) || *calls->get_sid_sub_authority_count(sid) == 0) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    *level = *calls->get_sid_sub_authority(sid, *calls->get_sid_sub_authority_count(sid) - 1u);
    return true;
}

// A failed query, a missing SACL, a SACL without a label and a label with an invalid SID all give
// 0, so a caller cannot tell them apart, nor from a label of level 0.
uint32_t win_label_level(const win_security_calls* calls, PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* sacl = nullptr;
    if (!calls->get_security_descriptor_sacl(descriptor, &present, &sacl, &defaulted) || !present) return 0;
    // A SACL can be present and still null, in which case the loop does not run.
    for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!calls->get_ace(sacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        uint32_t level = 0;
        // The SID lies inside the ACE and begins at SidStart, so the address of that field is the
        // SID. The first label found decides, even when its SID is not valid.
        if (!win_integrity_level(calls, &static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace)->SidStart, &level)) return 0;
        return level;
    }
    return 0;
}
