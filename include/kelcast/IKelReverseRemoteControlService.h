// The reverse remote control as a host drives it: the input operations of
// IKelReverseRemoteControl (slot order fixed) and the two steps that start it.
#pragma once

#include "kelcast/IKelReverseRemoteControl.h"
#include "kelcast/KelExport.h"

namespace kelcast {

class KELCAST_API IKelReverseRemoteControlService : public IKelReverseRemoteControl {
 public:
  // Asks the receiver for its control port (group 3, command 1); the answer
  // arrives through TryParse and reaches the host as OnRemoteControlPort.
  virtual void StartReverRemoteControl() = 0;
  // The same, correctly spelled.
  void StartReverseRemoteControl() { StartReverRemoteControl(); }
  // Starts the keep-alive worker, once the port is known (a worker started
  // before ends at once); false when the thread cannot start.
  virtual bool Start() = 0;
};

}  // namespace kelcast
