#pragma once

// The busy indicator: a label and a spinning braille glyph on one editor's status line (and as
// a status popup that animates in place) while long work runs, driven by TIMER_SPINNER.
namespace windows {

struct App;

// The ten spinner frames, chosen by the frame number modulo 10.
extern const char* const busy_frames[10];

// Starts the indicator or relabels the running one (frame 0 again, the target kept while it is
// open) and shows the first frame at once. Nothing for a null label.
void busy_start(App& app, const char* label);
// Shows the current frame; the spinner timer calls it while a label is set.
void busy_tick(App& app);
// Ends the indicator and clears the target's status line.
void busy_stop(App& app);

} // namespace windows
