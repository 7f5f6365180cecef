[playlist]
NumberOfEntries=2
File1=a.mp3
Title1=A
File2=#!cmd
Version=2
