// The six cure routines of the chain, in chain order. Each returns 1 when it found
// (and handled) its variant.
#pragma once

namespace hc {

int CureSmx4pnpFamily();
int CureAhnabcFamily();
int RestoreImm32();
int CureCressFamily();
int RestoreMidimap();
int RestoreLpk();

}  // namespace hc
