#pragma once

#include "core/host/clipboard_guard.h"

namespace ombrel {

// The toolkit's clipboard for copies the host does not make itself: the CLIPBOARD selection only
// (never the primary selection, which any click would paste), marked for clipboard managers as a
// secret so they do not keep it in their history. Main thread only.
class QtPlainClipboard final : public PlainClipboard {
public:
    [[nodiscard]] QString text() const override;
    void setText(const QString& text) override;
};

} // namespace ombrel
