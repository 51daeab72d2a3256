#pragma once
// The rdata of a record type in its DNS wire form (RFC 1035 and each type's
// own RFC; names uncompressed, as RFC 3597 generic rdata "\# length hex"
// carries them) turned into the type's presentation fields, TAB-joined as
// the master-file parser holds them: names absolute and escaped, strings
// without their quotes, a LOC's latitude and longitude each one field, a WKS
// port list and an NSEC type list one field of words.
#include <string>
#include <vector>

#include "loam/platform/zuTypes.h"

// False when the bytes are not rdata of the type (short, left over, a bad
// name, a field out of its range) or its text could not be held so that it
// reads back as the same bytes: an empty TXT, key, digest or signature, an
// NSEC without types, SOA timers over 2147483647; and for WINS and WINSR,
// this system's own types, which have no wire form here.
[[nodiscard]] bool zuWireRdataToText(u32 type, const std::vector<u8>& wire, std::string& rdata);
