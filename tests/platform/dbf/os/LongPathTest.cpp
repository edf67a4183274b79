// The extended form in which Windows opens paths of any length.
#include <gtest/gtest.h>

#include "platform/dbf/os/LongPath.h"

using kimset::dbf::extendedLengthForm;

TEST(LongPath, EveryAbsoluteFormGetsItsExtendedForm) {
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"C:\\Tarvo\\Data", L"\\\\?\\C:\\Tarvo\\Data"},
        {L"z:\\", L"\\\\?\\z:\\"},
        // A share, and a mapped drive, which is a drive like any other.
        {L"\\\\server\\tarvo\\daten", L"\\\\?\\UNC\\server\\tarvo\\daten"},
        {L"\\\\192.168.1.5\\tarvo$\\d", L"\\\\?\\UNC\\192.168.1.5\\tarvo$\\d"},
        // Already in a device form: as it is.
        {L"\\\\?\\C:\\Tarvo", L"\\\\?\\C:\\Tarvo"},
        {L"\\\\?\\UNC\\server\\tarvo", L"\\\\?\\UNC\\server\\tarvo"},
        {L"\\\\.\\C:\\Tarvo", L"\\\\.\\C:\\Tarvo"},
        // Not absolute: nothing the system could take in the extended form.
        {L"Tarvo\\Data", L"Tarvo\\Data"},
        {L"C:Tarvo", L"C:Tarvo"},
        {L"", L""},
    };
    for (const auto& [given, extended] : cases) EXPECT_EQ(extendedLengthForm(given), extended);
}
