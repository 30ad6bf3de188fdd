#ifndef LOOMI_PLATFORM_LOOK_H
#define LOOMI_PLATFORM_LOOK_H

class QApplication;

namespace Platform {

// Gives the application the look the forms were drawn for where the system's
// own style does not provide it. Call before the first window is built.
void prepareLook(QApplication *application);

// Shows line edits' placeholders in a grey dimmer than typed text, whatever
// colour the style sheets give the text; part of prepareLook().
void dimPlaceholders(QApplication *application);

} // namespace Platform

#endif // LOOMI_PLATFORM_LOOK_H
