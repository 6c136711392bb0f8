#include "security/envelope/AgentEnvelopeReplayWindow.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace {

// A strict reader of exactly one JSON array of non-negative integers without fraction or
// exponent, surrounded by optional JSON whitespace.
class SequenceListReader {
public:
    explicit SequenceListReader(const QByteArray& bytes) : m_bytes(bytes) {}

    std::optional<std::vector<quint64>> read()
    {
        std::vector<quint64> numbers;
        skipSpace();
        if (!take('['))
            return std::nullopt;
        skipSpace();
        if (!take(']')) {
            for (;;) {
                skipSpace();
                const std::optional<quint64> number = readNumber();
                if (!number)
                    return std::nullopt;
                numbers.push_back(*number);
                skipSpace();
                if (take(']'))
                    break;
                if (!take(','))
                    return std::nullopt;
            }
        }
        skipSpace();
        if (m_position != m_bytes.size())
            return std::nullopt;
        return numbers;
    }

private:
    bool take(char expected)
    {
        if (m_position < m_bytes.size() && m_bytes[m_position] == expected) {
            ++m_position;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (m_position < m_bytes.size()) {
            const char c = m_bytes[m_position];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_position;
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::optional<quint64> readNumber()
    {
        const qsizetype start = m_position;
        quint64 value = 0;
        while (m_position < m_bytes.size() && isDigit(m_bytes[m_position])) {
            const quint64 digit = quint64(m_bytes[m_position] - '0');
            if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
            ++m_position;
        }
        const qsizetype length = m_position - start;
        // JSON allows no leading zeros; a fraction, an exponent or a sign makes it no integer
        // of this kind, which the caller sees as the next character failing to parse.
        if (length == 0 || (length > 1 && m_bytes[start] == '0'))
            return std::nullopt;
        return value;
    }

    const QByteArray m_bytes;
    qsizetype m_position = 0;
};

} // namespace

AgentEnvelopeReplayWindow AgentEnvelopeReplayWindow::fromJSON(const QString& text)
{
    std::optional<std::vector<quint64>> numbers = SequenceListReader(text.toUtf8()).read();
    return AgentEnvelopeReplayWindow(numbers ? std::move(*numbers) : std::vector<quint64>());
}

QString AgentEnvelopeReplayWindow::toJSON() const
{
    // Written on every enveloped request: digits straight into one buffer of the largest size
    // the text can have (20 digits and a separator per number, and the brackets).
    QByteArray text(qsizetype(m_sequences.size()) * 21 + 2, Qt::Uninitialized);
    char* const begin = text.data();
    char* const end = begin + text.size();
    char* next = begin;
    *next++ = '[';
    for (size_t i = 0; i < m_sequences.size(); ++i) {
        if (i > 0)
            *next++ = ',';
        next = std::to_chars(next, end, m_sequences[i]).ptr;
    }
    *next++ = ']';
    return QString::fromLatin1(begin, next - begin);
}

bool AgentEnvelopeReplayWindow::isFresh(quint64 sequence) const
{
    if (std::find(m_sequences.begin(), m_sequences.end(), sequence) != m_sequences.end())
        return false;
    return m_sequences.size() < capacity || sequence >= *std::min_element(m_sequences.begin(), m_sequences.end());
}

AgentEnvelopeReplayWindow::Taken AgentEnvelopeReplayWindow::take(quint64 sequence, bool freshOnArrival)
{
    if (std::find(m_sequences.begin(), m_sequences.end(), sequence) != m_sequences.end())
        return Taken::refused;
    if (m_sequences.size() >= capacity && sequence < *std::min_element(m_sequences.begin(), m_sequences.end()))
        return freshOnArrival ? Taken::belowFloor : Taken::refused;
    m_sequences.push_back(sequence);
    if (m_sequences.size() > capacity)
        m_sequences.erase(m_sequences.begin(), m_sequences.end() - qsizetype(capacity));
    return Taken::listed;
}
