/*
 * Tests a name against git's naming rules in widening detail: the whole text, forbidden sequences,
 * single characters, then the pieces between slashes. The first rule broken ends the test.
 */
#include "projectops/git/GitReferenceName.h"

#include <QLatin1StringView>

namespace {

bool isRefusedGitReferenceCharacter(char16_t c)
{
    if (c < 0x20 || c == 0x7f)
        return true;
    switch (c) {
    case u' ':
    case u':':
    case u'?':
    case u'*':
    case u'[':
    case u'\\':
    case u'^':
    case u'~':
        return true;
    default:
        return false;
    }
}

} // namespace

bool isGitReferenceName(QStringView name)
{
    if (name.isEmpty() || name == u"@" || name == u"HEAD" || name.startsWith(u'-') || name.startsWith(u'/')
        || name.endsWith(u'/') || name.endsWith(u'.'))
        return false;
    if (name.contains(u"..") || name.contains(u"@{") || name.contains(u"//"))
        return false;
    for (const QChar c : name) {
        if (isRefusedGitReferenceCharacter(c.unicode()))
            return false;
    }
    // "feature/.x" and "a.lock/b" pass the whole-text tests above and are caught only here.
    for (const QStringView piece : name.tokenize(u'/')) {
        if (piece.startsWith(u'.') || piece.endsWith(QLatin1StringView(".lock")))
            return false;
    }
    return true;
}
