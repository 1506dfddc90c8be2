-- The six DMS tables that retainrun reads, for SQLite.
-- Declared types are those of the DMS's own database so that the SQL client describes each
-- column as the program expects; a DATE column holds a 14-digit stamp YYYYMMDDHHMMSS
-- (stored as an integer by SQLite's affinity, read back as the same digits), NULL when
-- the date is missing.

-- Every folder and document; DocPath is the full path, its parts joined by the path
-- separator of the installation.
CREATE TABLE ST_Docobj (
    DocId       NUMBER(10)    NOT NULL PRIMARY KEY,
    ParentId    NUMBER(10),
    DocType     CHAR(1)       NOT NULL,      -- F folder, D document
    DocName     VARCHAR2(64)  NOT NULL,
    DocPath     VARCHAR2(255) NOT NULL,
    Owner       VARCHAR2(16),
    CreateDate  DATE
);

-- A retention schedule on a folder or a document; it covers the object and everything under
-- it that no deeper schedule covers. A NULL or 0 count or day limit, and a NULL ArchiveDate,
-- switch that rule off.
CREATE TABLE ST_Ret_Schedule (
    RetId           NUMBER(10) NOT NULL PRIMARY KEY,
    DocId           NUMBER(10) NOT NULL,
    AuthVerCount    NUMBER(5),
    UnAuthVerCount  NUMBER(5),
    DaysSinceCreate NUMBER(6),
    DaysSinceAccess NUMBER(6),
    ArchiveDate     DATE
);

-- The versions of a document. An authorised version has an AuthoriseDate; an archived one an
-- ArchiveDate.
CREATE TABLE st_version (
    DocId          NUMBER(10)   NOT NULL,
    Version        VARCHAR2(32) NOT NULL,
    Author         VARCHAR2(16),
    CreateDate     DATE,
    AuthoriseDate  DATE,
    ArchiveDate    DATE,
    PRIMARY KEY (DocId, Version)
);

-- The files (attachments) of a version.
CREATE TABLE st_attachment (
    AttachId  NUMBER(10)    NOT NULL PRIMARY KEY,
    DocId     NUMBER(10)    NOT NULL,
    Version   VARCHAR2(32)  NOT NULL,
    FileName  VARCHAR2(128)
);

-- A stored file, named by its file-server cookie.
CREATE TABLE st_file (
    AttachId  NUMBER(10)   NOT NULL,
    Cookie    VARCHAR2(24) NOT NULL PRIMARY KEY,
    FileSize  NUMBER(12)
);

-- A copy of a stored file on one file server; AccessDate is its last access, NULL when it
-- was never read.
CREATE TABLE st_file_copy (
    Cookie      VARCHAR2(24) NOT NULL,
    FileServer  VARCHAR2(64) NOT NULL,
    CopyDate    DATE,
    AccessDate  DATE,
    PRIMARY KEY (Cookie, FileServer)
);

CREATE INDEX st_attachment_version ON st_attachment (DocId, Version);
CREATE INDEX st_file_attach ON st_file (AttachId);
