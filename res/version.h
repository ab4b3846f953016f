// The version of Haesol Clear, one for both programs: their version resources and the
// scanner's reports read it from here. Plain macros: the resource compiler reads this too.
#ifndef HC_VERSION_H
#define HC_VERSION_H

#define HC_VERSION_MAJOR 1
#define HC_VERSION_MINOR 0
#define HC_VERSION_PATCH 0
#define HC_VERSION_BUILD 0

#define HC_VERSION_STRING_(n) #n
#define HC_VERSION_STRING(n) HC_VERSION_STRING_(n)
// "1.0.0.0"
#define HC_VERSION_TEXT                                                               \
  HC_VERSION_STRING(HC_VERSION_MAJOR) "." HC_VERSION_STRING(HC_VERSION_MINOR) "."      \
  HC_VERSION_STRING(HC_VERSION_PATCH) "." HC_VERSION_STRING(HC_VERSION_BUILD)

#endif
