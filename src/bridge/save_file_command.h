#pragma once

#include "shell/app/app.h"
#include "shell/page/ipc.h"

namespace pelvar::bridge {

// `save_file`: decodes on the task pool, asks the dialog facility from the event-loop
// thread, writes the file on the task pool. Answers the path, null on cancel,
// "channel closed" when the dialog's answer is lost, or the decoder's or file system's text.
void run_save_file(const App& app, IpcRequest& request, const Responder& responder);

}  // namespace pelvar::bridge
