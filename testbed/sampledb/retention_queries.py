"""The two queries that retainrun sends, blanks and TABs as the DMS has always sent them.

The end-to-end tests check that the program sends exactly these texts; the benchmark runs the
version query through the sqlite3 shell."""

SCHEDULE_QUERY = (
    "SELECT doc.DocPath,doc.DocId,ret.AuthVerCount,ret.UnAuthVerCount,                "
    "ret.DaysSinceCreate,ret.DaysSinceAccess,ret.ArchiveDate         FROM   "
    "ST_Ret_Schedule ret, ST_Docobj doc        WHERE  doc.docId=ret.DocId        ORDER  "
    "by doc.DocPath")
VERSION_QUERY = (
    "SELECT doc.docid,doc.docPath,ver.Version,ver.CreateDate,             "
    "MAX(fc.AccessDate),ver.AuthoriseDate,ver.ArchiveDate     FROM     st_docobj doc, "
    "st_attachment att, st_file fil,             st_version ver , st_file_copy fc    "
    "WHERE    ver.docid=doc.docid and ver.ArchiveDate Is NULL and \t     ver.version = "
    "att.version and ver.docid = att.docid \t     and att.attachid = fil.attachid "
    "and \t     fc.cookie = fil.cookie     GROUP BY doc.docid, doc.docPath, ver.Version, "
    "ver.CreateDate, \t     ver.AuthoriseDate, ver.ArchiveDate     ORDER BY "
    "doc.docid,              ver.createdate")
