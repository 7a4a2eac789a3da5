-- NHI order reference seed. Only codes this list can vouch for are given; the NHI's current
-- fee schedule and drug list replace it at a clinic (same tables and columns).
--
-- price: left empty. Points change with every revision of the fee schedule and a stale figure
--   would be billed as if it were current; the readers take an empty price as 0, and the clinic's
--   own prices come with its order catalogue.
-- StartDate: 19950301, the start of the NHI, stands for "in force" where the item's own start date
--   is not recorded here; EndDate 29100101 is the open end (ROC 9990101).
-- Names given with the code in brackets are of items whose exact NHI wording is not recorded here.
--
-- medicine, material, Vaccine and QuitSmoke are left empty: they are loaded from the NHI's
-- current drug and special-material lists, whose codes and prices change too often to ship here.

INSERT INTO OPD (INSUcode, CNAME, ENAME, price, StartDate, EndDate, INSUmark) VALUES
('00109C', '西醫基層門診診察費(00109C)', 'Outpatient consultation fee, clinic (00109C)', '', '19950301', '29100101', ''),
('00110C', '西醫基層門診診察費(00110C)', 'Outpatient consultation fee, clinic (00110C)', '', '19950301', '29100101', ''),
('00111C', '西醫基層門診診察費(00111C)', 'Outpatient consultation fee, clinic (00111C)', '', '19950301', '29100101', ''),
('00112C', '西醫基層門診診察費(00112C)', 'Outpatient consultation fee, clinic (00112C)', '', '19950301', '29100101', ''),
('01036C', '辦理轉診費(01036C)', 'Referral fee (01036C)', '', '19950301', '29100101', ''),
('01037C', '辦理轉診費(01037C)', 'Referral fee (01037C)', '', '19950301', '29100101', ''),
('01038C', '接受轉診門診診察費加算', 'Consultation fee addition for a referred patient', '', '19950301', '29100101', ''),
('06012C', '尿一般檢查', 'Urine routine analysis', '', '19950301', '29100101', ''),
('08011C', '全套血液檢查I', 'Complete blood count I', '', '19950301', '29100101', ''),
('08013C', '白血球分類計數', 'White blood cell differential count', '', '19950301', '29100101', ''),
('09001C', '總膽固醇', 'Total cholesterol', '', '19950301', '29100101', ''),
('09002C', '血中尿素氮', 'Blood urea nitrogen (BUN)', '', '19950301', '29100101', ''),
('09004C', '三酸甘油脂', 'Triglyceride (TG)', '', '19950301', '29100101', ''),
('09005C', '血液及體液葡萄糖', 'Glucose', '', '19950301', '29100101', ''),
('09006C', '醣化血紅素', 'Glycated hemoglobin (HbA1c)', '', '19950301', '29100101', ''),
('09011C', '鈣', 'Calcium', '', '19950301', '29100101', ''),
('09012C', '磷', 'Phosphorus', '', '19950301', '29100101', ''),
('09013C', '尿酸', 'Uric acid', '', '19950301', '29100101', ''),
('09015C', '肌酸酐、血', 'Creatinine, blood', '', '19950301', '29100101', ''),
('09021C', '鈉', 'Sodium (Na)', '', '19950301', '29100101', ''),
('09022C', '鉀', 'Potassium (K)', '', '19950301', '29100101', ''),
('09025C', '血清麩胺酸草醋酸轉胺基脢(GOT)', 'Glutamic oxaloacetic transaminase (GOT, AST)', '', '19950301', '29100101', ''),
('09026C', '血清麩胺酸丙酮酸轉胺基脢(GPT)', 'Glutamic pyruvic transaminase (GPT, ALT)', '', '19950301', '29100101', ''),
('09027C', '鹼性磷酸脢', 'Alkaline phosphatase (ALP)', '', '19950301', '29100101', ''),
('09029C', '膽紅素總量', 'Total bilirubin', '', '19950301', '29100101', ''),
('09030C', '直接膽紅素', 'Direct bilirubin', '', '19950301', '29100101', ''),
('09031C', '丙麩胺酸轉移脢(γ-GT)', 'Gamma-glutamyl transferase (r-GT)', '', '19950301', '29100101', ''),
('09038C', '白蛋白', 'Albumin', '', '19950301', '29100101', ''),
('09043C', '高密度脂蛋白膽固醇', 'High density lipoprotein cholesterol (HDL-C)', '', '19950301', '29100101', ''),
('09044C', '低密度脂蛋白膽固醇', 'Low density lipoprotein cholesterol (LDL-C)', '', '19950301', '29100101', ''),
('12015C', 'C反應性蛋白試驗', 'C-reactive protein (CRP)', '', '19950301', '29100101', ''),
('12111C', '微白蛋白', 'Microalbumin', '', '19950301', '29100101', ''),
('14032C', 'B型肝炎表面抗原', 'Hepatitis B surface antigen (HBsAg)', '', '19950301', '29100101', ''),
('18001C', '心電圖', 'Electrocardiogram (ECG)', '', '19950301', '29100101', ''),
('19001C', '腹部超音波', 'Abdominal ultrasound', '', '19950301', '29100101', ''),
('32001C', '胸腔檢查', 'Chest X-ray', '', '19950301', '29100101', ''),
('47001C', '鼻胃管插管', 'Nasogastric tube insertion', '', '19950301', '29100101', ''),
('48001C', '淺部創傷處理', 'Superficial wound treatment', '', '19950301', '29100101', ''),
('48011C', '小換藥', 'Wound dressing, small', '', '19950301', '29100101', ''),
('48012C', '中換藥', 'Wound dressing, medium', '', '19950301', '29100101', ''),
('48013C', '大換藥', 'Wound dressing, large', '', '19950301', '29100101', ''),
('21', '成人預防保健第一階段', 'Adult preventive health check, first stage', '', '19950301', '29100101', ''),
('22', '成人預防保健第二階段', 'Adult preventive health check, second stage', '', '19950301', '29100101', ''),
('V0018V', '口腔黏膜確診追蹤', 'Oral mucosa diagnosis follow-up', '', '19950301', '29100101', ''),
('A2001C', '流感疫苗接種處置費', 'Influenza vaccination fee', '', '19950301', '29100101', ''),
('A2051C', '小兒疫苗接種處置費', 'Childhood vaccination fee', '', '19950301', '29100101', ''),
('A2052C', '小兒疫苗接種處置費(低)', 'Childhood vaccination fee (low)', '', '19950301', '29100101', ''),
('E1009D', '戒菸服務(E1009D)', 'Smoking cessation service (E1009D)', '', '19950301', '29100101', ''),
('E1010D', '戒菸服務(E1010D)', 'Smoking cessation service (E1010D)', '', '19950301', '29100101', ''),
('E1011C', '戒菸服務(E1011C)', 'Smoking cessation service (E1011C)', '', '19950301', '29100101', ''),
('E1012C', '戒菸服務(E1012C)', 'Smoking cessation service (E1012C)', '', '19950301', '29100101', ''),
('P1407C', '糖尿病新收案管理照護費', 'Diabetes care, new case management', '', '19950301', '29100101', ''),
('P1408C', '糖尿病追蹤管理照護費', 'Diabetes care, follow-up management', '', '19950301', '29100101', ''),
('P1409C', '糖尿病年度評估管理照護費', 'Diabetes care, annual assessment', '', '19950301', '29100101', ''),
('P1612C', '氣喘新收案管理照護費', 'Asthma care, new case management', '', '19950301', '29100101', ''),
('P1613C', '氣喘追蹤管理照護費', 'Asthma care, follow-up management', '', '19950301', '29100101', ''),
('P1614C', '氣喘年度評估管理照護費', 'Asthma care, annual assessment', '', '19950301', '29100101', '');
