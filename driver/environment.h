// What the door finds about the PC it runs on, once at start-up (which
// multitasker, whether SHARE is loaded, the video mode), and giving idle
// time away while waiting for keys. The findings go into DoorState.
#pragma once

void DetectMultitasker();
void DetectShare();
void CreditCheck();
void DetectVideoMode();
void ReleaseTimeSlice();
