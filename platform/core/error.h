#pragma once

#include <QString>
#include <exception>
#include <string>

namespace rtl {

// The one general exception of the system: it carries a Spanish message and
// nothing else. The platform's own failures below derive from it, so a
// caller that catches rtl::Exception sees every error with its text, and a
// caller that needs to tell one kind apart catches the derived class.
class Exception : public std::exception
{
public:
    explicit Exception(QString message);
    ~Exception() override;

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Text that does not read as a number or date, an impossible date or time.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// Variant errors: a value that cannot be converted to the asked kind, or an
// operation that the variant's kind does not support.
class EVariantError : public Exception
{
public:
    using Exception::Exception;
};
class EVariantTypeCastError : public EVariantError
{
public:
    using EVariantError::EVariantError;
};
class EVariantInvalidOpError : public EVariantError
{
public:
    using EVariantError::EVariantError;
};

// Floating-point faults: division by zero, a value outside the target range.
class EMathError : public Exception
{
public:
    using Exception::Exception;
};
class EZeroDivide : public EMathError
{
public:
    using EMathError::EMathError;
};
class EInvalidOp : public EMathError
{
public:
    using EMathError::EMathError;
};

// A file or folder that could not be opened, read, written or created.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace rtl
