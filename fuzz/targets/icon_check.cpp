// The check of an icon downloaded from any https host.

#include "fuzz/support/FuzzTarget.h"

#include "platform/image/IconImage.h"

void kippet::fuzz::testOneInput(const QByteArray &input)
{
    const bool valid = isValidIconData(input);
    check(!valid || (!input.isEmpty() && input.size() <= maximumIconBytes), "an icon outside the byte limit passed");
}
