// Windows' file identity as pairs of what two handles report, including the
// pairs that no one machine under test can make: two volumes whose files
// share an index, a network drive that reports a serial of 0.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/windows/identity.h"

namespace {

struct handle_report {
	DWORD serial;
	DWORD index;
	DWORD size;
	DWORD created;
	DWORD written;
};

struct identity_case {
	const char *what;
	handle_report a, b;
	identity_match match;
};

void
PrintTo(const identity_case &c, std::ostream *os)
{
	*os << c.what;
}

BY_HANDLE_FILE_INFORMATION
info(const handle_report &r)
{
	BY_HANDLE_FILE_INFORMATION i{};
	i.dwVolumeSerialNumber = r.serial;
	i.nFileIndexHigh = 0x10;
	i.nFileIndexLow = r.index;
	i.nFileSizeHigh = 1;
	i.nFileSizeLow = r.size;
	i.ftCreationTime = FILETIME{r.created, 0x01d9};
	i.ftLastWriteTime = FILETIME{r.written, 0x01d9};
	return i;
}

class CompareIdentity : public testing::TestWithParam<identity_case> {};

TEST_P(CompareIdentity, TellsFilesApartOnlyWhereTheReportsDo)
{
	const identity_case &c = GetParam();
	EXPECT_EQ(compare_identity(info(c.a), info(c.b)), c.match);
	EXPECT_EQ(compare_identity(info(c.b), info(c.a)), c.match)
	    << "the order of the two handles must not matter";
}

INSTANTIATE_TEST_SUITE_P(Table, CompareIdentity, testing::Values(
    identity_case{"one file on one volume",
	{7, 5, 100, 1, 2}, {7, 5, 100, 1, 2}, identity_same},
    identity_case{"other index on the same volume",
	{7, 5, 100, 1, 2}, {7, 6, 100, 1, 2}, identity_different},
    identity_case{"other index beside a serial of 0",
	{0, 5, 100, 1, 2}, {7, 6, 100, 1, 2}, identity_different},
    identity_case{"other index on another volume",
	{7, 5, 100, 1, 2}, {8, 6, 100, 1, 2}, identity_different},
    // One file reached by names under two drives, as Wine reports it.
    identity_case{"one index, two serials, all else alike",
	{7, 5, 100, 1, 2}, {8, 5, 100, 1, 2}, identity_unknown},
    identity_case{"one index, serial 0 on one side, all else alike",
	{0, 5, 100, 1, 2}, {7, 5, 100, 1, 2}, identity_unknown},
    identity_case{"one index, serial 0 on both sides, all else alike",
	{0, 5, 100, 1, 2}, {0, 5, 100, 1, 2}, identity_unknown},
    // Another program writing the one file between the two reports
    // changes its size and write time, and under Wine its creation time,
    // so none of them proves two files, not even two fresh disks whose
    // first files share an index.
    identity_case{"one index, serials of 0, size and write time changed",
	{0, 5, 100, 1, 2}, {0, 5, 1864, 1, 9}, identity_unknown},
    identity_case{"one index, serial 0 and another, size and write time changed",
	{0, 5, 100, 1, 2}, {7, 5, 1864, 1, 9}, identity_unknown},
    identity_case{"one index on two volumes, other sizes and write times",
	{7, 5, 100, 1, 2}, {8, 5, 101, 1, 4}, identity_unknown},
    identity_case{"one index, serials of 0, all three times changed",
	{0, 5, 100, 1, 2}, {0, 5, 1864, 3, 9}, identity_unknown},
    identity_case{"one index on two volumes, other creation times",
	{7, 5, 100, 1, 2}, {8, 5, 100, 3, 2}, identity_unknown},
    // On one volume the index alone decides, whatever else differs, since
    // the file may change between the two reports.
    identity_case{"one file on one volume, written meanwhile",
	{7, 5, 100, 1, 2}, {7, 5, 300, 1, 9}, identity_same}));

} // namespace
