#pragma once

// The App library hides every symbol but its extern "C" entry points. The few classes the UI tests
// drive directly are exported with this mark.
#define OMBREL_APP_EXPORT __attribute__((visibility("default")))
