-- personal.mdb (beside the program): the order sets that the item window shows. Its MXset and
-- MXquick have the layout of PERSONALbak.mdb; a test keeps the two alike.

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
