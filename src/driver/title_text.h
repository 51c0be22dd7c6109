// The title shown in the loading screen's top border, decoded once at start-up.
#pragma once

// One line break on the console, then TitleText decoded from TitleSource.
void PrepareTitleText();
