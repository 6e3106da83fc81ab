// UTS #46 processing and ToASCII, with the options the WHATWG URL Standard's "domain to ASCII"
// uses.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nl::text {

// UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false, VerifyDnsLength=false,
// IgnoreInvalidPunycode=false. Input is UTF-8 (already percent-decoded); the error text says which
// check failed.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace nl::text
