-- ICD10CM.MDB: the diagnosis master (DX) with its chronic-code ranges (DXlong), and the NHI code
-- tables it is rebuilt from (ICD10, ICD10PCS, PCS). Codes are stored without their dot.
-- DX keeps one column order in every copy, because a merge copies rows column by column: listed,
-- code, last change, common, chronic bit, chronic code, then the names and the editing data.
-- The code tables are all text; a keyword list grows with every confirm, so it is MEMO.

CREATE TABLE DX (
  bList YESNO,              -- shown in the picker; one per group of codes sharing a short name
  ICD10 TEXT(10),
  recTime DATETIME,
  common YESNO,
  status INTEGER,           -- bit 1 chronic disease
  Scode TEXT(3),            -- chronic-disease code 01..99
  Sname TEXT(255),          -- short name; null when the code carries none
  Ename TEXT(255),
  Cname TEXT(255),
  clinicTypes TEXT(255),    -- department codes each followed by a comma, e.g. 01,02,
  keyword MEMO,             -- [A][B]
  department TEXT(255),
  SORTNUM INTEGER,
  SORTSCORE INTEGER,
  SORTPOWER INTEGER
);

CREATE TABLE DXlong (
  orderNo INTEGER,
  Scode TEXT(2),            -- 01..99, XX clears, ?? leaves the range alone
  begCode TEXT(10),
  endCOde TEXT(10),
  memoNote TEXT(50)         -- rule7 + letters: only codes whose seventh character is one of them
);

-- A second row for one code is refused: the import reports it and goes on.
CREATE TABLE ICD10 (
  ICDcode TEXT(10) NOT NULL UNIQUE,
  Ename TEXT(255),
  Cname TEXT(255)
);

CREATE TABLE ICD10PCS (
  ICD10 TEXT(10),
  Ename TEXT(255),
  Cname TEXT(255)
);

CREATE TABLE PCS (
  ICD10 TEXT(10),
  ENAME TEXT(255),
  CNAME TEXT(255),
  INSUcode MEMO             -- one or more NHI order codes as the mapping text gives them
);
