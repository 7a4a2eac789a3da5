-- PERSONALbak.mdb: template of a data set's Kestro\PERSONAL.mdb, the order sets (MXset with their
-- lines in MXquick) and the sets offered with each diagnosis (DXtoMX).
-- Integers are INTEGER (Jet Long); the remark is MEMO.

CREATE TABLE MXset (
  classID INTEGER PRIMARY KEY AUTOINCREMENT,  -- counter: numbered by the engine on append
  setName TEXT(100),
  owner TEXT(20),           -- "NA" for sets this system writes; "public" sets are left alone
  classMode TEXT(10)
);

CREATE TABLE MXquick (
  classID INTEGER,
  INSUcode TEXT(12),
  Scode TEXT(12),           -- stored with two trailing blanks, hence wider than MX.Scode
  Ocode TEXT(22),
  Sname TEXT(255),
  defDose INTEGER,
  defUnit TEXT(20),
  dose INTEGER,             -- dose per use x 100
  Unit TEXT(20),
  rate TEXT(20),
  RateIndex FLOAT,          -- uses per day x 1000
  route TEXT(10),
  days INTEGER,
  total CURRENCY,
  totalUnit TEXT(20),
  addition INTEGER,         -- percent: 100 normal, 105 materials
  cost CURRENCY,
  price CURRENCY,
  pertimeN INTEGER,
  pertimeU TEXT(20),
  mode INTEGER,             -- 1 drop, 2 oral, 4 inj, 8 topical, 16 OPD, 32 special, 64 operate, 128 material
  date DATETIME,
  dateMode INTEGER,
  status INTEGER,
  note MEMO
);

CREATE TABLE DXtoMX (
  DXname TEXT(255),
  owner TEXT(20),
  checkStatus INTEGER,      -- bit k-1 set when slot k is filled
  name1 TEXT(2), classID1 INTEGER, setname1 TEXT(100),
  name2 TEXT(2), classID2 INTEGER, setname2 TEXT(100),
  name3 TEXT(2), classID3 INTEGER, setname3 TEXT(100),
  name4 TEXT(2), classID4 INTEGER, setname4 TEXT(100),
  name5 TEXT(2), classID5 INTEGER, setname5 TEXT(100),
  name6 TEXT(2), classID6 INTEGER, setname6 TEXT(100),
  name7 TEXT(2), classID7 INTEGER, setname7 TEXT(100),
  name8 TEXT(2), classID8 INTEGER, setname8 TEXT(100)
);
