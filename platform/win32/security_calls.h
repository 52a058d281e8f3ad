// Only Win32 specific code: the token, SID, ACL and descriptor calls and
// RegGetValueW, bound at their first use from kernelbase, which exports them
// since Windows 8 and which every process has loaded, else (Vista and 7)
// from ADVAPI32. Imported from ADVAPI32, they would bring it and what it
// loads (sechost, and ucrtbase under Wine) into every run that makes a
// directory or reads the cache: some milliseconds of a start, and of its
// exit.
#pragma once

#include "platform/security.h"
#include "platform/win32/win32.h"

struct win_security_calls {
    decltype(&::OpenProcessToken) open_process_token;
    decltype(&::GetTokenInformation) get_token_information;
    decltype(&::IsValidSid) is_valid_sid;
    decltype(&::CopySid) copy_sid;
    decltype(&::EqualSid) equal_sid;
    decltype(&::InitializeSid) initialize_sid;
    decltype(&::GetSidSubAuthority) get_sid_sub_authority;
    decltype(&::GetSidSubAuthorityCount) get_sid_sub_authority_count;
    decltype(&::IsWellKnownSid) is_well_known_sid;
    decltype(&::InitializeAcl) initialize_acl;
    decltype(&::AddAccessAllowedAceEx) add_access_allowed_ace_ex;
    decltype(&::AddMandatoryAce) add_mandatory_ace;
    decltype(&::GetAce) get_ace;
    decltype(&::InitializeSecurityDescriptor) initialize_security_descriptor;
    decltype(&::SetSecurityDescriptorOwner) set_security_descriptor_owner;
    decltype(&::SetSecurityDescriptorDacl) set_security_descriptor_dacl;
    decltype(&::SetSecurityDescriptorSacl) set_security_descriptor_sacl;
    decltype(&::SetSecurityDescriptorControl) set_security_descriptor_control;
    decltype(&::GetKernelObjectSecurity) get_kernel_object_security;
    decltype(&::GetSecurityDescriptorOwner) get_security_descriptor_owner;
    decltype(&::GetSecurityDescriptorDacl) get_security_descriptor_dacl;
    decltype(&::GetSecurityDescriptorSacl) get_security_descriptor_sacl;
    decltype(&::RegGetValueW) reg_get_value_w;
};

// The calls, all of them bound; none, with ERROR_PROC_NOT_FOUND as the last
// error, when neither library has them all.
const win_security_calls* win_security();

// The process's token, opened for TOKEN_QUERY at the first use and kept
// open: its user, level and elevation do not change while the process
// runs. None, with the last error, when it cannot be opened.
HANDLE win_process_token();

// Room for a directory's owner, a DACL of more entries than the facts hold
// (one that does not fit fails as too long a DACL does) and its label.
constexpr DWORD win_descriptor_room = 4096;

// Copies a valid SID into `sid`; false, with ERROR_INVALID_SID when there
// is none or it is not valid.
bool win_copy_sid(const win_security_calls* calls, os_sid* sid, PSID source);

// The integrity level a mandatory label's SID names (S-1-16-N: its last
// subauthority); false, with ERROR_INVALID_SID, for no valid SID or one
// without subauthorities.
bool win_integrity_level(const win_security_calls* calls, PSID sid, uint32_t* level);

// The integrity level of the descriptor's mandatory label; 0 without one.
uint32_t win_label_level(const win_security_calls* calls, PSECURITY_DESCRIPTOR descriptor);
