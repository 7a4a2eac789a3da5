-- OPDbak.mdb: template of a data set's Kestro\OPD.mdb, the clinic's order catalogue (MX) and
-- diagnosis list (DX). Declared types are the Jet column types the access layer presents.
-- Column widths are ours to choose; they hold the longest values the conversion stores.
-- Integers are INTEGER (Jet Long) throughout, wide enough for every code and status bit; notes
-- that can grow (indication, warning, document, keyword4) are MEMO.

CREATE TABLE MX (
  INSUcode TEXT(12),        -- NHI code, or "SE" + eight digits for self-pay items
  Tname TEXT(255),          -- the source system's own code; reference English name for packages
  Sname TEXT(255),
  Cname TEXT(255),
  Aname TEXT(255),
  class TEXT(10),           -- oral, drop, inj, topical, OPD, operate, special, material
  class2 TEXT(50),          -- name of the package that installed the row
  common INTEGER,           -- -1 commonly used, 0 not (an integer column, unlike DX.common)
  cost CURRENCY,
  selfprice CURRENCY,
  INSUprice CURRENCY,
  unit INTEGER,             -- package unit code 1..8
  perunit INTEGER,          -- per-dose unit code 0..10
  status INTEGER,           -- bit set: 2 self-pay, 8 no charge, 32 oral by the bottle, 8192 kept
  Ocode TEXT(20),
  Scode TEXT(10),
  indication MEMO,
  warning MEMO,
  document MEMO,
  content TEXT(255),
  IsComPlex YESNO,
  OralTablet TEXT(10),
  StartDate TEXT(10),       -- ROC yyymmdd
  EndDate TEXT(10),         -- ROC yyymmdd
  DXtype TEXT(50),
  ATCcode TEXT(20),
  INSUmark TEXT(20),
  UseMethod TEXT(20),
  RateIndex INTEGER,        -- uses per day x 1000
  ChangetoMXname TEXT(255),
  ChangetoMXcode TEXT(20),  -- DATE3 of the source record that made the row
  p2 TEXT(10),              -- filled by the clinic client; read when order lines are built
  p24 TEXT(20)
);

CREATE TABLE DX (
  ICD10 TEXT(10),
  refText TEXT(20),         -- the source system's diagnosis code
  Sname TEXT(255),
  Ename TEXT(255),
  Cname TEXT(255),
  keyword1 TEXT(255),
  keyword2 TEXT(255),
  keyword3 TEXT(255),
  keyword4 MEMO,            -- several keywords, one per line
  department TEXT(255),
  SORTNUM INTEGER,
  SORTSCORE INTEGER,
  SORTPOWER INTEGER,
  status INTEGER,           -- 1 chronic-disease diagnosis
  Scode TEXT(10),           -- chronic-disease code, as the source system gives it
  common YESNO,
  bList YESNO
);
