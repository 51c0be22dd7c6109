// A hook has one slot. The console and the run record set the devices' hooks
// once, at start; a second setter would silently put the first out of work, so
// setting a hook that is set already ends the process as the fault it is.
// nullptr clears a slot.
#pragma once

namespace pc {

[[noreturn]] void HookSetTwice(const char* name);

template <typename Hook>
void SetHookSlot(Hook& slot, Hook hook, const char* name) {
  if (hook != nullptr && slot != nullptr) HookSetTwice(name);
  slot = hook;
}

}  // namespace pc
