// The two chimes: a rising one when an upload is complete, a falling one when the
// operator breaks it off. Each returns when its last tone has ended, with the
// speaker off.
#pragma once

void SuccessChime();
void BreakChime();
