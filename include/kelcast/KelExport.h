// KELCAST_API marks what a host may call in a shared build of the library,
// which hides every other symbol (-fvisibility=hidden). On ELF the marking is
// the same whether the library is being built or used, and harmless in a
// static build.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KELCAST_API __attribute__((visibility("default")))
#else
#define KELCAST_API
#endif
